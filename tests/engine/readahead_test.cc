// A body read ahead on a second thread: what reaches the writer is the
// source's bytes in order, and each way of ending (the whole length, a read
// that fails, a source that ends early, a writer that fails) is told as it
// happened, before the reader is waited for.
#include "engine/readahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace pelwin::engine {
namespace readahead_test {

// A source of `size` bytes, a different byte at each offset, that fails
// at `failAt` or ends there when `endAt` is set.
struct Source {
  size_t size = 0;
  std::optional<size_t> failAt, endAt;
  size_t at = 0;

  base::Result<size_t> read(char* buf, size_t n) {
    if (failAt && at >= *failAt) return base::fail("read: connection reset by peer");
    size_t stop = endAt ? std::min(*endAt, size) : size;
    if (failAt) stop = std::min(stop, *failAt);
    n = std::min(n, stop - at);
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>((at + i) * 7 % 251);
    at += n;
    return n;
  }
};

std::string expected(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

TEST(PipeAhead, EachEndIsToldAsItHappened) {
  constexpr size_t kPiece = 1000;
  struct Case {
    const char* name;
    size_t length;
    Source source;
    std::optional<size_t> writeFailsAfter;  // bytes the writer takes before it fails
    int64_t sent;
    bool readError, writeError, endedEarly;
  };
  const Case cases[] = {
      {"the whole length, in pieces and a rest", 10'500, {.size = 20'000}, {}, 10'500, false, false, false},
      {"a length of one piece", kPiece, {.size = kPiece}, {}, kPiece, false, false, false},
      {"a read that fails", 10'500, {.size = 20'000, .failAt = 4'200}, {}, 4'200, true, false, false},
      {"a source that ends early", 10'500, {.size = 20'000, .endAt = 3'000}, {}, 3'000, false, false, true},
      {"a writer that fails", 10'500, {.size = 20'000}, 2'000, 2'000, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source src = c.source;
    std::string got;
    std::optional<PipeOutcome> seen;
    auto out = pipeAhead(
        static_cast<int64_t>(c.length), {.slots = 3, .piece = kPiece},
        [&](char* b, size_t n) { return src.read(b, n); },
        [&](std::string_view d) -> base::Result<void> {
          if (c.writeFailsAfter && got.size() >= *c.writeFailsAfter) return base::fail("write: broken pipe");
          got.append(d);
          return {};
        },
        [&](const PipeOutcome& o) { seen = o; });
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->sent, c.sent);
    EXPECT_EQ(out->readError.has_value(), c.readError);
    EXPECT_EQ(out->writeError.has_value(), c.writeError);
    EXPECT_EQ(out->endedEarly, c.endedEarly);
    EXPECT_EQ(out->whole(static_cast<int64_t>(c.length)), !c.readError && !c.writeError && !c.endedEarly);
    if (out->readError) {
      EXPECT_EQ(out->readError->text(), "read: connection reset by peer");
    }
    if (out->writeError) {
      EXPECT_EQ(out->writeError->text(), "write: broken pipe");
    }
    EXPECT_EQ(got, expected(static_cast<size_t>(c.sent)));
    ASSERT_TRUE(seen.has_value()) << "the caller is told before the reader is waited for";
    EXPECT_EQ(seen->sent, out->sent);
  }
}

// A writer that fails while the reader waits on its source: only the
// caller can end that wait, and it is told in time to.
TEST(PipeAhead, AReaderWaitingOnItsSourceIsEndedByTheCaller) {
  std::mutex mu;
  std::condition_variable cv;
  bool interrupted = false;
  std::atomic<int> reads = 0;
  auto out = pipeAhead(
      1 << 20, {.slots = 2, .piece = 1024},
      [&](char* b, size_t n) -> base::Result<size_t> {
        if (reads++ == 0) {
          std::memset(b, 'x', n);
          return n;
        }
        std::unique_lock l(mu);
        cv.wait(l, [&] { return interrupted; });
        return base::fail("read: interrupted");
      },
      [&](std::string_view) -> base::Result<void> { return base::fail("write: broken pipe"); },
      [&](const PipeOutcome& o) {
        EXPECT_TRUE(o.writeError.has_value());
        std::lock_guard l(mu);
        interrupted = true;
        cv.notify_all();
      });
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->sent, 0);
  EXPECT_TRUE(out->writeError.has_value());
}

}  // namespace readahead_test
}  // namespace pelwin::engine
