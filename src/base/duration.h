// Duration texts as users read them in reports and the window: "850ms",
// "3.25s", "1m2.5s", "1h0m0s".
#pragma once

#include <string>

#include "base/time.h"

namespace pelwin::base {

// The exact text: whole units from hours down, seconds with up to nine
// decimals and no trailing zeros; below one second in ms, µs or ns.
std::string formatDuration(Duration d);

// `d` rounded to a multiple of `m`, halves away from zero, saturating.
Duration roundDuration(Duration d, Duration m);

// formatDuration of `d` rounded to the millisecond.
inline std::string formatDurationMs(Duration d) {
  return formatDuration(roundDuration(d, std::chrono::milliseconds(1)));
}

}  // namespace pelwin::base
