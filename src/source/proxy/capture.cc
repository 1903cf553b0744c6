#include "source/proxy/capture.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <brotli/decode.h>
// next_in as a pointer to const: the input is never written.
#define ZLIB_CONST
#include <zlib.h>
#include <zstd.h>

namespace pelwin::proxy {
namespace {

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
    if (need > data_.capacity()) growTo(data_, nextCap(data_.capacity(), need, cap_));
    data_.append(p.data(), n);
  }
  full_ = seen_ > cap_;
  return p.size();
}

void capWriter::Reserve(uint64_t n) { growTo(data_, static_cast<size_t>(std::min<uint64_t>(n, cap_))); }

std::pair<std::string, bool> capWriter::finish(std::string_view encoding) {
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
