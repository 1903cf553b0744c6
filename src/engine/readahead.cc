#include "engine/readahead.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pelwin::engine {
namespace {

struct Piece {
  size_t slot = 0;
  size_t n = 0;                     // 0 at the source's early end
  std::optional<base::Error> err;   // the read's failure
};

// The slots between the two threads: free ones for the reader, full ones
// for the writer, in order.
struct Pipe {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<size_t> free;
  std::deque<Piece> full;
  bool stop = false;        // the writer is done
  bool readerDone = false;  // the reader is done: what it read is in `full`
};

}  // namespace

std::optional<PipeOutcome> pipeAhead(int64_t length, const PipeOptions& options, const PipeRead& read,
                                     const PipeWrite& write, const std::function<void(const PipeOutcome&)>& stopping) {
  Pipe pipe;
  std::vector<std::unique_ptr<char[]>> slots;
  for (size_t i = 0; i < options.slots; ++i) {
    slots.push_back(std::make_unique_for_overwrite<char[]>(options.piece));
    pipe.free.push_back(i);
  }
  auto reader = [&] {
    int64_t left = length;
    while (left > 0) {
      size_t slot;
      {
        std::unique_lock l(pipe.mu);
        pipe.cv.wait(l, [&] { return pipe.stop || !pipe.free.empty(); });
        if (pipe.stop) break;
        slot = pipe.free.front();
        pipe.free.pop_front();
      }
      const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(options.piece)));
      auto n = read(slots[slot].get(), want);
      Piece piece{.slot = slot, .n = n ? *n : 0, .err = n ? std::nullopt : std::optional(n.error())};
      if (n) left -= static_cast<int64_t>(*n);
      const bool last = !n || *n == 0;
      {
        std::lock_guard l(pipe.mu);
        pipe.full.push_back(std::move(piece));
      }
      pipe.cv.notify_all();
      if (last) break;
    }
    std::lock_guard l(pipe.mu);
    pipe.readerDone = true;
    pipe.cv.notify_all();
  };
  std::thread t;
  try {
    t = std::thread(reader);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  PipeOutcome out;
  while (out.sent < length) {
    Piece piece;
    {
      std::unique_lock l(pipe.mu);
      pipe.cv.wait(l, [&] { return !pipe.full.empty() || pipe.readerDone; });
      if (pipe.full.empty()) {
        out.endedEarly = true;
        break;
      }
      piece = std::move(pipe.full.front());
      pipe.full.pop_front();
    }
    if (piece.err) {
      out.readError = std::move(piece.err);
      break;
    }
    if (piece.n == 0) {
      out.endedEarly = true;
      break;
    }
    if (auto w = write(std::string_view(slots[piece.slot].get(), piece.n)); !w) {
      out.writeError = w.error();
      break;
    }
    out.sent += static_cast<int64_t>(piece.n);
    {
      std::lock_guard l(pipe.mu);
      pipe.free.push_back(piece.slot);
    }
    pipe.cv.notify_all();
  }
  {
    std::lock_guard l(pipe.mu);
    pipe.stop = true;
  }
  pipe.cv.notify_all();
  if (stopping) stopping(out);
  t.join();
  return out;
}

}  // namespace pelwin::engine
