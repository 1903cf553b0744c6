// The header with which the window marks the requests it sends itself: a
// replay of a recorded flow, or a request composed by hand. The proxy
// removes it before anybody else sees the request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelwin::proxy {

inline constexpr std::string_view ActionHeader = "X-Pelwin-Action";

struct Action {
  std::string action;  // "replay", "compose" or empty
  int64_t from = 0;    // the replayed flow's number
};

// "replay; from=N" with N > 0 gives the replay of N, "compose" the composed
// form; anything else gives no action. Surrounding white space is ignored,
// case and the blank after the semicolon are not.
Action ParseAction(std::string_view value);
std::string ReplayActionValue(int64_t flow);

}  // namespace pelwin::proxy
