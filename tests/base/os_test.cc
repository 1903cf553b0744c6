#include "base/os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <latch>
#include <thread>
#include <vector>
#ifdef __linux__
#include <sched.h>
#endif

#include "base/fs.h"
#include "support/tempdir.h"

namespace pelwin::base {
namespace os_test {

using testing::ScopedEnv;

// Recorded flows carry the local offset of their start, so the zone's
// rules (and a zone set by the user) must come through.
TEST(Os, LocalOffsetFollowsTheZone) {
  struct Case {
    const char* tz;
    int32_t want;
  };
  for (const Case& c : std::initializer_list<Case>{{"UTC0", 0}, {"ABC-3", 10800}, {"ABC+5:30", -19800}}) {
    {
      ScopedEnv tz("TZ", c.tz);
      ::tzset();
      EXPECT_EQ(localOffset(1700000000), c.want) << c.tz;
    }
    ::tzset();
  }
}

// An export hands freed memory back from two threads at once, the first
// time in the process among them. Run in a process of its own, as each
// test here is, this is that first time.
TEST(Os, FreedMemoryGoesBackFromManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&go] {
      go.arrive_and_wait();
      releaseFreeMemory();
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST(Os, UsableCpusAreThoseTheProcessMayRunOn) {
  const unsigned all = usableCpus();
  EXPECT_GE(all, 1u);
  EXPECT_LE(all, std::max(1u, std::thread::hardware_concurrency()));
#ifdef __linux__
  // Pinned to one of them, a thread counts one.
  std::thread([all] {
    cpu_set_t set;
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usableCpus(), 1u);
    EXPECT_EQ(all, static_cast<unsigned>(CPU_COUNT(&set)));
  }).join();
#endif
}

TEST(Os, ErrnoTextsAreLowerCase) {
  EXPECT_EQ(errnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(errnoText(ENOTDIR), "not a directory");
}

#ifdef _WIN32
TEST(Os, WindowsCodesReadAsTheSystemWritesThem) {
  std::string denied = windowsErrorText(5);  // ERROR_ACCESS_DENIED
  EXPECT_FALSE(denied.empty());
  EXPECT_NE(denied.rfind("0x", 0), 0u) << denied;
  EXPECT_NE(denied.back(), '\n');
  // A code the system has no words for is written as Windows writes it.
  EXPECT_EQ(windowsErrorText(0x2000FFFFu), "0x2000FFFF");
  EXPECT_EQ(windowsErrorText(0x8009310Bu).find("2148086027"), std::string::npos);
}
#endif

}  // namespace
}  // namespace pelwin::base
