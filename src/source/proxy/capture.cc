#include "source/proxy/capture.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <brotli/decode.h>
// next_in as a pointer to const: the input is never written.
#define ZLIB_CONST
#include <zlib.h>
#include <zstd.h>

namespace pelwin::proxy {
// Large bodies are written into memory nobody touched before, and a first
// touch costs a fault per page: for a 10 MiB body that is thousands, more
// than the time the body takes to stream. Huge pages take a fault each.
void preferHugePages([[maybe_unused]] std::string& s) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = 2 << 20;
  if (s.capacity() < 2 * kHuge) return;
  auto begin = (reinterpret_cast<uintptr_t>(s.data()) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<uintptr_t>(s.data()) + s.capacity()) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// A first touch of fresh memory costs more than copying into it: on some
// machines a 10 MiB body takes 10 ms to fault in, a good part of the time it
// takes to stream, and all of it on the thread that relays the body. Threads
// of their own touch the reserved memory of large bodies, each its piece
// from the far end backwards, while the writer fills it from the start; what
// either reached first the other finds in place. The touch leaves the bytes
// as they are.
struct prefault::job {
  char* p = nullptr;
  size_t n = 0;
  bool stop = false;
  bool running = false;
};

namespace {

class prefaulter {
 public:
  // Each large body is touched in this many pieces at once.
  static constexpr int kThreads = 2;

  static prefaulter& get() {
    // Never destroyed: a capture may end during exit.
    static prefaulter* one = new prefaulter;
    return *one;
  }

  bool add(const std::shared_ptr<prefault::job>& j) {
#if !defined(__linux__) || !defined(MADV_POPULATE_WRITE)
    // Nothing here touches memory without writing to it.
    (void)j;
    return false;
#else
    std::lock_guard l(mu_);
    if (unsupported_) return false;
    while (threads_ < kThreads) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error&) {
        if (threads_ == 0) {
          unsupported_ = true;
          return false;
        }
        break;
      }
      ++threads_;
    }
    queue_.push_back(j);
    cv_.notify_all();
    return true;
#endif
  }

  void stop(prefault::job& j) {
    std::unique_lock l(mu_);
    j.stop = true;
    cv_.wait(l, [&] { return !j.running; });
  }

 private:
  void run() {
    std::unique_lock l(mu_);
    for (;;) {
      cv_.wait(l, [&] { return !queue_.empty(); });
      std::shared_ptr<prefault::job> j = std::move(queue_.front());
      queue_.pop_front();
      if (j->stop) continue;
      j->running = true;
      size_t end = j->n;
      while (!j->stop && end > 0) {
        constexpr size_t kStep = 2 << 20;
        size_t from = end > kStep ? end - kStep : 0;
        char* at = j->p + from;
        size_t len = end - from;
        l.unlock();
        bool ok = touch(at, len);
        l.lock();
        if (!ok) break;
        end = from;
      }
      j->running = false;
      cv_.notify_all();
    }
  }

  // Called without the lock; false when the system cannot do it.
  bool touch([[maybe_unused]] char* at, [[maybe_unused]] size_t len) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (::madvise(at, len, MADV_POPULATE_WRITE) == 0) return true;
    // A kernel from before the call knows nothing of it.
    if (errno == EINVAL) {
      std::lock_guard l(mu_);
      unsupported_ = true;
    }
#endif
    return false;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<prefault::job>> queue_;
  int threads_ = 0;
  bool unsupported_ = false;
};

}  // namespace

void prefault::start(char* p, size_t n) {
  stop();
  // Whole pages inside the memory only.
  constexpr uintptr_t kPage = 4096;
  auto begin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  auto end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kPage - 1);
  if (end <= begin) return;
  // Pieces of whole huge pages where the memory is large enough for them.
  const uintptr_t total = end - begin;
  uintptr_t piece = (total / prefaulter::kThreads + (2 << 20) - 1) & ~uintptr_t((2 << 20) - 1);
  // Room first: a job is known here before any thread can start on it.
  jobs_.reserve(prefaulter::kThreads);
  for (uintptr_t at = begin; at < end; at += piece) {
    auto j = std::make_shared<job>();
    j->p = reinterpret_cast<char*>(at);
    j->n = std::min<uintptr_t>(piece, end - at);
    jobs_.push_back(j);
    if (!prefaulter::get().add(j)) {
      jobs_.pop_back();
      break;
    }
  }
}

void prefault::stop() {
  for (const auto& j : jobs_) prefaulter::get().stop(*j);
  jobs_.clear();
}

namespace {

// Gives `s` a capacity of exactly `want` (when it has less). The string's
// own growth may round a request up to twice the old capacity, which near
// the cap would hold almost twice the cap.
void growTo(std::string& s, size_t want) {
  if (want <= s.capacity()) return;
  std::string n;
  n.reserve(want);
  preferHugePages(n);
  n.append(s);
  s.swap(n);
}

// Doubling, so appends stay linear, but never past `max`.
size_t nextCap(size_t cur, size_t need, size_t max) {
  size_t doubled = cur > max / 2 ? max : cur * 2;
  return std::min(max, std::max(need, doubled));
}

// A kept body lives as long as its flow; spare room left by doubling is
// given back once the body is complete.
void fit(std::string& s) {
  if (s.capacity() - s.size() > std::max<size_t>(4096, s.size() / 8)) s.shrink_to_fit();
}

// A decoder's output: grown as the decoder asks for room, never past
// `limit` + 1 bytes, the first byte that proves the body is too long.
class output {
 public:
  output(size_t limit, size_t inputSize)
      : max_(limit == SIZE_MAX ? limit : limit + 1),
        first_(std::min(max_, std::max<size_t>(64 * 1024, inputSize * 2))) {}

  bool full() const { return used_ == max_; }

  // Room for the next piece; at least one byte unless full().
  std::pair<char*, size_t> room() {
    if (used_ == buf_.size() && used_ < max_) {
      size_t n = buf_.empty() ? first_ : nextCap(buf_.size(), used_ + 1, max_);
      growTo(buf_, n);
      buf_.resize(n);
    }
    return {buf_.data() + used_, buf_.size() - used_};
  }
  void commit(size_t n) { used_ += n; }

  std::string take() {
    buf_.resize(used_);
    fit(buf_);
    return std::move(buf_);
  }

 private:
  size_t max_;
  size_t first_;
  size_t used_ = 0;
  std::string buf_;
};

// zlib's inflate over the whole input. `windowBits` chooses the wrapper;
// with `members`, input left after a stream's end must be another stream.
std::optional<std::string> inflateAll(std::string_view in, size_t limit, int windowBits,
                                      bool members) {
  // Both formats begin with a header, so an empty input is not one.
  if (in.empty()) return std::nullopt;
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK) return std::nullopt;
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&zs, inflateEnd);

  auto next = reinterpret_cast<const Bytef*>(in.data());
  size_t left = in.size();
  output out(limit, in.size());
  for (;;) {
    if (out.full()) return out.take();
    if (zs.avail_in == 0 && left > 0) {
      auto n = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
      zs.next_in = next;
      zs.avail_in = n;
      next += n;
      left -= n;
    }
    auto [p, n] = out.room();
    zs.next_out = reinterpret_cast<Bytef*>(p);
    zs.avail_out = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
    uInt before = zs.avail_out;
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.commit(before - zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (!members || (zs.avail_in == 0 && left == 0)) return out.take();
      if (inflateReset(&zs) != Z_OK) return std::nullopt;
      continue;
    }
    // Z_BUF_ERROR means no progress was possible: with room to spare, the
    // input ended inside the stream. Anything else is damage.
    if (rc != Z_OK) return std::nullopt;
  }
}

}  // namespace

size_t capWriter::Write(std::string_view p) {
  seen_ += p.size();
  if (data_.size() < cap_ && !p.empty()) {
    size_t n = std::min(p.size(), cap_ - data_.size());
    size_t need = data_.size() + n;
    if (need > data_.capacity()) {
      touch_.stop();
      growTo(data_, nextCap(data_.capacity(), need, cap_));
    }
    data_.append(p.data(), n);
  }
  full_ = seen_ > cap_;
  return p.size();
}

void capWriter::Reserve(uint64_t n) {
  size_t want = static_cast<size_t>(std::min<uint64_t>(n, cap_));
  if (want <= data_.capacity()) return;
  touch_.stop();
  growTo(data_, want);
  // Below this the thread costs about what it saves.
  constexpr size_t kTouchAhead = 4 << 20;
  if (want >= kTouchAhead) touch_.start(data_.data() + data_.size(), data_.capacity() - data_.size());
}

std::pair<std::string, bool> capWriter::finish(std::string_view encoding) {
  touch_.stop();
  std::string body = std::move(data_);
  data_.clear();
  fit(body);
  // A cut body cannot be decoded to its end; it is shown as captured.
  if (full_) return {std::move(body), true};

  std::optional<std::string> (*decode)(std::string_view, size_t) = nullptr;
  if (encoding == "gzip") {
    decode = decodeGzip;
  } else if (encoding == "zstd") {
    decode = decodeZstd;
  } else if (encoding == "deflate") {
    decode = decodeDeflate;
  } else if (encoding == "br") {
    decode = decodeBrotli;
  }
  if (decode == nullptr) return {std::move(body), false};
  std::optional<std::string> out = decode(body, cap_);
  if (!out) return {std::move(body), false};
  if (out->size() > cap_) {
    out->resize(cap_);
    return {std::move(*out), true};
  }
  return {std::move(*out), false};
}

std::optional<std::string> decodeGzip(std::string_view in, size_t limit) {
  return inflateAll(in, limit, 16 + MAX_WBITS, true);
}

std::optional<std::string> decodeDeflate(std::string_view in, size_t limit) {
  // Bytes after the checksum are not looked at.
  return inflateAll(in, limit, MAX_WBITS, false);
}

std::optional<std::string> decodeBrotli(std::string_view in, size_t limit) {
  if (in.empty()) return std::string();
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!st) return std::nullopt;

  auto next = reinterpret_cast<const uint8_t*>(in.data());
  size_t avail = in.size();
  output out(limit, in.size());
  for (;;) {
    if (out.full()) return out.take();
    auto [p, n] = out.room();
    auto nextOut = reinterpret_cast<uint8_t*>(p);
    size_t availOut = n;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(st.get(), &avail, &next, &availOut, &nextOut, nullptr);
    out.commit(n - availOut);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream are not part of any body.
        if (avail != 0) return std::nullopt;
        return out.take();
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the whole input was given
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    return std::nullopt;
  }
}

std::optional<std::string> decodeZstd(std::string_view in, size_t limit) {
  if (in.empty()) return std::string();
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> d(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!d) return std::nullopt;

  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  output out(limit, in.size());
  for (;;) {
    if (out.full()) return out.take();
    auto [p, n] = out.room();
    ZSTD_outBuffer ob{p, n, 0};
    size_t inBefore = ib.pos;
    size_t r = ZSTD_decompressStream(d.get(), &ob, &ib);
    out.commit(ob.pos);
    if (ZSTD_isError(r)) return std::nullopt;
    if (r == 0) {
      // A frame ended; whatever follows must be another frame.
      if (ib.pos == ib.size) return out.take();
      continue;
    }
    if (ob.pos == ob.size) continue;  // more to flush than there was room
    // Everything available was flushed and the frame still wants input.
    if (ib.pos == ib.size) return std::nullopt;
    if (ib.pos == inBefore && ob.pos == 0) return std::nullopt;
  }
}

}  // namespace pelwin::proxy
