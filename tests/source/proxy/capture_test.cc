#include "source/proxy/capture.h"

#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelwin::proxy {
namespace capture_test {

constexpr size_t kCap = kMaxCapture;

// Deterministic bytes that do not compress.
std::string noise(size_t n, uint64_t seed = 1) {
  std::string s(n, '\0');
  uint64_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x += 0x9e3779b97f4a7c15ULL;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    s[i] = static_cast<char>(z ^ (z >> 31));
  }
  return s;
}

// Log-like lines that compress about 30 to 1.
std::string logLines(size_t n) {
  std::string s;
  s.reserve(n + 256);
  uint64_t x = 7;
  while (s.size() < n) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    s += std::to_string(10000000 + (x >> 33) % 90000000);
    s += ' ';
    s.append(200, 'x');
    s += '\n';
  }
  s.resize(n);
  return s;
}

std::string deflateWith(std::string_view in, int windowBits, int level = 6,
                        const std::string* gzName = nullptr) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  gz_header head{};
  if (gzName != nullptr) {
    head.name = reinterpret_cast<Bytef*>(const_cast<char*>(gzName->c_str()));
    deflateSetHeader(&zs, &head);
  }
  std::string out(deflateBound(&zs, in.size()) + 64 + (gzName ? gzName->size() + 1 : 0), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string gzip(std::string_view in, int level = 6) { return deflateWith(in, 16 + MAX_WBITS, level); }
std::string zlibFormat(std::string_view in) { return deflateWith(in, MAX_WBITS); }
std::string rawDeflate(std::string_view in) { return deflateWith(in, -MAX_WBITS); }

std::string brotli(std::string_view in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
  size_t n = out.size();
  if (!BrotliEncoderCompress(6, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             in.size(), reinterpret_cast<const uint8_t*>(in.data()), &n,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli");
  }
  out.resize(n);
  return out;
}

std::string zstd(std::string_view in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

// A valid gzip stream of exactly `size` bytes: stored blocks of noise, the
// last few bytes made up by the length of the file name in the header.
std::string gzipOfSize(size_t size, std::string* plain) {
  size_t n = size - 1000;
  for (int round = 0; round < 20; ++round) {
    std::string in = noise(n);
    std::string z = gzip(in, 0);
    if (z.size() < size && size - z.size() <= 100) {
      std::string name(size - z.size() - 1, 'n');  // the name and its NUL
      z = deflateWith(in, 16 + MAX_WBITS, 0, &name);
      if (z.size() != size) break;
      *plain = std::move(in);
      return z;
    }
    n = n + size - z.size() - 40;
  }
  throw std::runtime_error("gzipOfSize");
}

std::pair<std::string, bool> capture(std::string_view wire, std::string_view encoding,
                                     size_t chunk = 65537) {
  capWriter w;
  for (size_t i = 0; i < wire.size(); i += chunk) {
    std::string_view piece = wire.substr(i, chunk);
    EXPECT_EQ(w.Write(piece), piece.size());
  }
  EXPECT_EQ(w.seen(), wire.size());
  return w.finish(encoding);
}

// Output larger than the decoders' first buffer, so growth is exercised.
const std::string& text() {
  static const std::string t = [] {
    std::string s;
    for (int i = 0; s.size() < 300000; ++i) {
      s += "{\"id\":" + std::to_string(i * 7919 % 100003) + ",\"name\":\"item " + std::to_string(i) + "\"}\n";
    }
    return s;
  }();
  return t;
}

struct Case {
  std::string name;
  std::string encoding;
  std::string wire;
  std::string want;
  bool truncated = false;
};

TEST(CapWriter, EncodingTable) {
  const std::string& t = text();
  std::string gz = gzip(t);
  std::string corrupt = gz;
  corrupt[corrupt.size() - 6] ^= 0x55;  // inside the CRC-32
  std::string damaged = gz;
  damaged[damaged.size() / 2] ^= 0x55;
  std::string zl = zlibFormat(t);
  std::string br = brotli(t);
  std::string zs = zstd(t);

  std::vector<Case> cases = {
      {"gzip, two members", "gzip", gzip("Hello, ") + gzip(t), "Hello, " + t},
      {"zlib deflate", "deflate", zl, t},
      {"zlib deflate, bytes after the checksum", "deflate", zl + "junk", t},
      {"raw deflate is not decoded", "deflate", rawDeflate(t), rawDeflate(t)},
      {"gzip named deflate is not decoded", "deflate", gz, gz},
      {"brotli", "br", br, t},
      {"brotli, bytes after the end", "br", br + "junk", br + "junk"},
      {"zstd, two frames", "zstd", zstd("first frame|") + zs, "first frame|" + t},
      {"zstd, cut short", "zstd", zs.substr(0, zs.size() - 3), zs.substr(0, zs.size() - 3)},
      {"upper case", "GZIP", gz, gz},
      {"a list", "gzip, identity", gz, gz},
      {"x-gzip", "x-gzip", gz, gz},
      {"no coding", "", gz, gz},
      {"gzip, bad checksum", "gzip", corrupt, corrupt},
      {"gzip, damaged data", "gzip", damaged, damaged},
      {"gzip, cut short", "gzip", gz.substr(0, gz.size() - 4), gz.substr(0, gz.size() - 4)},
      {"gzip, bytes after the member", "gzip", gz + "junk-after-end", gz + "junk-after-end"},
      {"gzip, an incomplete second header", "gzip", gz + "\x1f\x8b", gz + "\x1f\x8b"},
      {"plain text under gzip", "gzip", t, t},
      {"empty gzip body", "gzip", "", ""},
      {"empty deflate body", "deflate", "", ""},
      {"empty brotli body", "br", "", ""},
      {"empty zstd body", "zstd", "", ""},
      {"identity", "", t, t},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [body, cut] = capture(c.wire, c.encoding, 4099);
    EXPECT_TRUE(body == c.want) << "got " << body.size() << " bytes, want " << c.want.size();
    EXPECT_EQ(cut, c.truncated);
  }
}

TEST(CapWriter, CapBoundary) {
  // Written in uneven pieces so one piece straddles the cap.
  std::string exact = noise(kCap);
  auto [body, cut] = capture(exact, "");
  EXPECT_TRUE(body == exact);
  EXPECT_FALSE(cut);

  std::string over = noise(kCap + 1);
  capWriter w;
  for (size_t i = 0; i < over.size(); i += 65537) w.Write(std::string_view(over).substr(i, 65537));
  EXPECT_TRUE(w.full());
  EXPECT_LE(w.data().capacity(), kCap);  // growth never rounds past the cap
  auto [b2, cut2] = w.finish("");
  EXPECT_EQ(b2.size(), kCap);
  EXPECT_TRUE(std::string_view(b2) == std::string_view(over).substr(0, kCap));
  EXPECT_TRUE(cut2);
}

TEST(CapWriter, CountsWhatItDoesNotKeep) {
  capWriter w(10);
  EXPECT_EQ(w.Write("0123456789"), 10u);
  EXPECT_FALSE(w.full());
  EXPECT_EQ(w.Write(""), 0u);
  EXPECT_FALSE(w.full());
  EXPECT_EQ(w.Write("abc"), 3u);
  EXPECT_EQ(w.Write(std::string(1000, 'z')), 1000u);
  EXPECT_EQ(w.seen(), 1013u);
  EXPECT_TRUE(w.full());
  auto [body, cut] = w.finish("gzip");
  EXPECT_EQ(body, "0123456789");
  EXPECT_TRUE(cut);
}

TEST(CapWriter, ABodyReservedLargeKeepsWhatWasWrittenWhileItsMemoryIsTouched) {
  // The memory of a large announced body is touched on other threads while
  // the writer fills it; writers that end at once, grow past what was
  // announced or stop past the cap must find their bytes.
  std::string data = noise(kCap + 3);
  for (size_t announced : {size_t{0}, size_t{6} << 20, kCap, kCap * 4}) {
    for (size_t written : {size_t{0}, size_t{1} << 20, size_t{7} << 20, kCap + 3}) {
      SCOPED_TRACE(fmt::format("announced {} written {}", announced, written));
      capWriter w;
      if (announced > 0) w.Reserve(announced);
      for (size_t i = 0; i < written; i += 65537) w.Write(std::string_view(data).substr(i, std::min<size_t>(65537, written - i)));
      EXPECT_EQ(w.Keeping(), written < kCap);
      auto [body, cut] = w.finish("");
      EXPECT_TRUE(std::string_view(body) == std::string_view(data).substr(0, std::min(written, kCap)));
      EXPECT_EQ(cut, written > kCap);
    }
    capWriter gone;
    gone.Reserve(announced);
  }
}

TEST(CapWriter, SmallBodyDoesNotHoldTheCap) {
  capWriter w;
  w.Write(std::string(5000, 'a'));
  EXPECT_LT(w.data().capacity(), 1u << 20);
}

TEST(CapWriter, GzipBodyAtTheCap) {
  // Exactly the cap: kept whole and decoded.
  std::string plain;
  std::string wire = gzipOfSize(kCap, &plain);
  auto [body, cut] = capture(wire, "gzip");
  EXPECT_TRUE(body == plain);
  EXPECT_FALSE(cut);

  // One byte more: cut, and a cut body is never decoded.
  wire = gzipOfSize(kCap + 1, &plain);
  auto [b2, cut2] = capture(wire, "gzip");
  EXPECT_TRUE(std::string_view(b2) == std::string_view(wire).substr(0, kCap));
  EXPECT_TRUE(cut2);
}

TEST(CapWriter, DecodedPastTheCapIsCut) {
  // About 1 MiB on the wire, 30 MiB decoded.
  std::string plain = logLines(30 << 20);
  std::string wire = gzip(plain);
  ASSERT_LT(wire.size(), kCap);
  auto [body, cut] = capture(wire, "gzip");
  EXPECT_EQ(body.size(), kCap);
  EXPECT_TRUE(std::string_view(body) == std::string_view(plain).substr(0, kCap));
  EXPECT_TRUE(cut);
}

using Encoder = std::string (*)(std::string_view);
using Decoder = std::optional<std::string> (*)(std::string_view, size_t);

struct Coding {
  const char* name;
  Encoder encode;
  Decoder decode;
};

const Coding kCodings[] = {
    {"gzip", [](std::string_view s) { return gzip(s); }, decodeGzip},
    {"deflate", zlibFormat, decodeDeflate},
    {"br", brotli, decodeBrotli},
    {"zstd", zstd, decodeZstd},
};

TEST(Decoders, StopOneBytePastTheLimit) {
  std::string zeros(30 << 20, '\0');
  for (const Coding& c : kCodings) {
    SCOPED_TRACE(c.name);
    std::string wire = c.encode(zeros);
    std::optional<std::string> out = c.decode(wire, kCap);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), kCap + 1);
    EXPECT_LE(out->capacity(), kCap + 1);

    auto [body, cut] = capture(wire, c.name);
    EXPECT_EQ(body.size(), kCap);
    EXPECT_EQ(body.find_first_not_of('\0'), std::string::npos);
    EXPECT_TRUE(cut);
  }
}

TEST(Decoders, DecodedLengthAtTheCap) {
  for (const Coding& c : kCodings) {
    SCOPED_TRACE(c.name);
    std::string exact(kCap, 'a');
    auto [body, cut] = capture(c.encode(exact), c.name);
    EXPECT_TRUE(body == exact);
    EXPECT_FALSE(cut);

    std::string over = exact + "b";
    auto [b2, cut2] = capture(c.encode(over), c.name);
    EXPECT_TRUE(b2 == exact);
    EXPECT_TRUE(cut2);
  }
}

TEST(Decoders, SmallLimits) {
  // The limit counts decoded bytes, whatever the decoder's buffering.
  for (const Coding& c : kCodings) {
    SCOPED_TRACE(c.name);
    std::string wire = c.encode("abcdefghij");
    for (size_t limit : {0, 1, 9, 10, 11}) {
      std::optional<std::string> out = c.decode(wire, limit);
      ASSERT_TRUE(out);
      EXPECT_EQ(*out, std::string("abcdefghij").substr(0, limit + 1));
    }
  }
}

}  // namespace
}  // namespace pelwin::proxy
