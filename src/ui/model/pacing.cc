#include "ui/model/pacing.h"

#include <algorithm>

namespace pelwin::ui {

std::chrono::nanoseconds frameGap(std::chrono::nanoseconds spent, std::chrono::nanoseconds sinceLast) {
  using std::chrono::nanoseconds;
  if (sinceLast > kLongestGap) return kFrameInterval;
  const auto even = std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double, std::nano>(
      static_cast<double>(spent.count()) / kBusyShare));
  return std::clamp(even, nanoseconds(kFrameInterval), nanoseconds(kLongestGap));
}

}  // namespace pelwin::ui
