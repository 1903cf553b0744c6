#include "ui/model/pacing.h"

#include <gtest/gtest.h>

namespace pelwin::ui {
namespace pacing_test {

using namespace std::chrono_literals;

// Cheap frames follow at every display frame; dear ones are spaced so that
// the thread stays busy half of the time, up to the longest gap; after a
// quiet moment the next frame is a display frame away whatever came before.
TEST(FrameGap, KeepsTheThreadBusyHalfOfTheTime) {
  struct tc {
    std::chrono::nanoseconds spent, sinceLast, want;
  };
  const tc cases[] = {
      {0ms, 16ms, kFrameInterval},
      {7ms, 16ms, kFrameInterval},
      {8ms, 16ms, 16ms},
      {14ms, 16ms, 28ms},
      {14ms, 28ms, 28ms},
      {20ms, 40ms, 40ms},
      {50ms, 100ms, kLongestGap},
      {80ms, 100ms, kLongestGap},
      {80ms, 101ms, kFrameInterval},
      {500ms, 10s, kFrameInterval},
  };
  for (const tc& c : cases) {
    EXPECT_EQ(frameGap(c.spent, c.sinceLast), c.want) << c.spent.count() << " ns over " << c.sinceLast.count() << " ns";
  }
}

// A frame spaced by the longest gap arrives a little after it, as timers
// fire late: the capture did not pause, so the next one is spaced as well.
// Only a wait well beyond the planned gap counts as a quiet moment.
TEST(FrameGap, AFrameThatCameAsPlannedIsNoQuietMoment) {
  EXPECT_EQ(frameGap(80ms, 101ms, kLongestGap), kLongestGap);
  EXPECT_EQ(frameGap(80ms, 130ms, kLongestGap), kLongestGap);
  EXPECT_EQ(frameGap(14ms, 30ms, 28ms), 28ms);
  EXPECT_EQ(frameGap(80ms, 250ms, kLongestGap), kFrameInterval);
  EXPECT_EQ(frameGap(14ms, 150ms, 28ms), kFrameInterval);
}

}  // namespace
}  // namespace pelwin::ui
