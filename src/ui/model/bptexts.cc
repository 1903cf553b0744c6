#include "ui/model/bptexts.h"

#include <fmt/format.h>

namespace pelwin::ui {
namespace {

std::string statusSuffix(const bp::Hit& hit) {
  if (hit.BP.Kind != bp::kResponse || hit.Status == 0) return {};
  return fmt::format(" → {}", hit.Status);
}

std::string_view orAny(const std::string& s) { return s.empty() ? std::string_view("*") : std::string_view(s); }

}  // namespace

std::string hitTitle(const bp::Hit& hit) {
  return fmt::format("Pelwin — breakpoint: {} {} {} @{}{}", hit.BP.Kind, hit.Method, hit.Path, hit.Host,
                     statusSuffix(hit));
}

std::string hitInfoText(const bp::Hit& hit) {
  return fmt::format("{} · {} {}{}{}", hit.BP.Kind, hit.Method, hit.Host, hit.Path, statusSuffix(hit));
}

std::string bpRowText(const bp::Breakpoint& b) {
  return fmt::format("{}  {}  {}  {}", orAny(b.Kind), orAny(b.Host), orAny(b.Path), orAny(b.Method));
}

}  // namespace pelwin::ui
