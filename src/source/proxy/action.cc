#include "source/proxy/action.h"

#include <fmt/format.h>

#include "base/ints.h"
#include "base/strings.h"

namespace pelwin::proxy {

Action ParseAction(std::string_view value) {
  constexpr std::string_view kReplay = "replay; from=";
  std::string_view v = base::trimSpace(value);
  if (v == "compose") return Action{"compose", 0};
  if (v.starts_with(kReplay)) {
    auto n = base::parseInt(base::trimSpace(v.substr(kReplay.size())), 64);
    if (n && *n > 0) return Action{"replay", *n};
  }
  return Action{};
}

std::string ReplayActionValue(int64_t flow) { return fmt::format("replay; from={}", flow); }

}  // namespace pelwin::proxy
