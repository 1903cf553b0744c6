// Bodies are kept while they stream between client and server, up to a
// cap, and decoded for display once the exchange is over. Everything here
// works on untrusted bytes: a decoder failure only means the body is shown
// as it came over the wire, and no input makes a decoder produce more than
// the cap plus one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelwin::proxy {

// The most bytes kept of one body: 10 MiB.
inline constexpr size_t kMaxCapture = 10485760;

// Asks the system to back the room `s` has reserved with huge pages where
// it can: fresh memory costs a fault at its first touch of each page, and a
// huge page takes one fault where small ones take 512. Nothing for less than
// a few megabytes.
void preferHugePages(std::string& s);

// Memory that a thread of its own touches for the first time ahead of the
// one that writes into it (see capture.cc); it stops, and no longer
// touches the memory, when its holder goes.
class prefault {
 public:
  prefault() = default;
  prefault(const prefault&) = delete;
  prefault& operator=(const prefault&) = delete;
  ~prefault() { stop(); }
  // Starts on [p, p + n) in place of whatever ran before.
  void start(char* p, size_t n);
  // Returns once no page of the memory is being touched any more.
  void stop();

  struct job;

 private:
  std::vector<std::shared_ptr<job>> jobs_;
};

// Keeps the first `cap` bytes of a stream and counts all of them. It never
// refuses a write, so a stream wrapped in it behaves as if it were not.
class capWriter {
 public:
  explicit capWriter(size_t cap = kMaxCapture) : cap_(cap) {}
  ~capWriter() { touch_.stop(); }

  // Takes the whole of `p`; returns its length.
  size_t Write(std::string_view p);
  // Makes room at once for a body announced as `n` bytes (up to the cap),
  // so that it is not copied again and again as it grows.
  void Reserve(uint64_t n);
  // Whether bytes written now would be kept; once they are not, a body can
  // go by without being seen, and Pass counts it.
  bool Keeping() const { return data_.size() < cap_; }
  void Pass(uint64_t n) {
    seen_ += n;
    full_ = seen_ > cap_;
  }

  // The body for the record and whether it was cut: the captured bytes, or
  // their decoding when `encoding` is exactly "gzip", "zstd", "deflate" or
  // "br" and the body was not cut. A decoding longer than the cap is cut at
  // the cap. Called once, after the stream ended; it leaves the writer empty.
  std::pair<std::string, bool> finish(std::string_view encoding);

  size_t cap() const { return cap_; }
  const std::string& data() const { return data_; }
  uint64_t seen() const { return seen_; }
  bool full() const { return full_; }

 private:
  size_t cap_;
  std::string data_;
  uint64_t seen_ = 0;
  bool full_ = false;  // more than cap_ bytes were written
  // Declared after data_: it stops before the memory goes.
  prefault touch_;
};

// Each decodes a whole body in memory and fails on any decoder error (bad
// header, corrupt data, checksum mismatch, early end, bytes after the end).
// Decoding stops once more than `limit` bytes have come out, so a result
// holds at most `limit` + 1 bytes; a result longer than `limit` means the
// decoding went on past it and was not checked any further.
//
// gzip (RFC 1952) with every member of a multi-member stream.
std::optional<std::string> decodeGzip(std::string_view in, size_t limit = kMaxCapture);
// The zlib format (RFC 1950) only; a bare deflate stream fails.
std::optional<std::string> decodeDeflate(std::string_view in, size_t limit = kMaxCapture);
// Brotli (RFC 7932).
std::optional<std::string> decodeBrotli(std::string_view in, size_t limit = kMaxCapture);
// zstd (RFC 8878) with every frame, at the library's default window limit.
std::optional<std::string> decodeZstd(std::string_view in, size_t limit = kMaxCapture);

}  // namespace pelwin::proxy
