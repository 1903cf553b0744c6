#include "ui/model/hostfilter.h"

#include <vector>

#include "base/strings.h"

namespace pelwin::ui {
namespace {

constexpr int kNeither = 0, kShown = 1, kHidden = 2;

// The filter's tokens that `keep` accepts, with `extra` after them, joined
// by single blanks.
template <class Keep>
std::string rebuild(std::string_view filter, Keep keep, const std::string& extra) {
  std::string out;
  auto append = [&](std::string_view t) {
    if (!out.empty()) out.push_back(' ');
    out.append(t);
  };
  for (std::string_view tok : base::fields(filter)) {
    if (keep(base::toLower(tok))) append(tok);
  }
  if (!extra.empty()) append(extra);
  return out;
}

}  // namespace

int hostState(std::string_view filter, std::string_view host) {
  std::string shown = "host:=" + std::string(host);
  std::string hidden = "-" + shown;
  std::string lower = base::toLower(filter);
  for (std::string_view tok : base::fields(lower)) {
    if (tok == shown) return kShown;
    if (tok == hidden) return kHidden;
  }
  return kNeither;
}

std::string onlyHost(std::string_view filter, std::string_view host) {
  bool shown = hostState(filter, host) == kShown;
  auto keep = [](const std::string& lower) { return !lower.starts_with("host:") && !lower.starts_with("-host:"); };
  return rebuild(filter, keep, shown ? std::string() : "host:=" + std::string(host));
}

std::string toggleHideHost(std::string_view filter, std::string_view host) {
  bool hidden = hostState(filter, host) == kHidden;
  std::string shownTok = "host:=" + std::string(host);
  std::string hiddenTok = "-" + shownTok;
  auto keep = [&](const std::string& lower) { return lower != shownTok && lower != hiddenTok; };
  return rebuild(filter, keep, hidden ? std::string() : hiddenTok);
}

}  // namespace pelwin::ui
