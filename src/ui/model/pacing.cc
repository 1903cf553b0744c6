#include "ui/model/pacing.h"

#include <algorithm>

namespace pelwin::ui {

std::chrono::nanoseconds frameGap(std::chrono::nanoseconds spent, std::chrono::nanoseconds sinceLast,
                                  std::chrono::nanoseconds planned) {
  using std::chrono::nanoseconds;
  // A frame that came when it was planned, a little late as timers are, is
  // no quiet moment: the capture kept going all the while.
  if (sinceLast > planned + kLongestGap) return kFrameInterval;
  const auto even = std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double, std::nano>(
      static_cast<double>(spent.count()) / kBusyShare));
  return std::clamp(even, nanoseconds(kFrameInterval), nanoseconds(kLongestGap));
}

}  // namespace pelwin::ui
