#include "base/base64.h"

#include <array>
#include <cstdint>

namespace pelwin::base::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 256> kDecode = [] {
  std::array<uint8_t, 256> t{};
  t.fill(0xFF);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return t;
}();

std::unexpected<Error> corrupt(size_t at) { return failf("illegal base64 data at input byte {}", at); }

bool isNewline(char c) { return c == '\n' || c == '\r'; }

}  // namespace

std::string encode(std::string_view data) {
  std::string out;
  out.resize((data.size() + 2) / 3 * 4);
  auto in = reinterpret_cast<const unsigned char*>(data.data());
  char* o = out.data();
  size_t i = 0, n = data.size();
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (size_t rest = n - i; rest > 0) {
    uint32_t v = uint32_t(in[i]) << 16;
    if (rest == 2) v |= uint32_t(in[i + 1]) << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

Result<std::string> decode(std::string_view s) {
  std::string out;
  out.reserve(s.size() / 4 * 3 + 3);
  size_t si = 0;
  // One quantum of four characters at a time, as Go's decodeQuantum walks
  // it, so that the reported offsets are the same.
  while (true) {
    // Fast path: four alphabet characters in a row.
    while (si + 4 <= s.size()) {
      uint8_t a = kDecode[static_cast<unsigned char>(s[si])], b = kDecode[static_cast<unsigned char>(s[si + 1])],
              c = kDecode[static_cast<unsigned char>(s[si + 2])], d = kDecode[static_cast<unsigned char>(s[si + 3])];
      if ((a | b | c | d) & 0x80) break;
      uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | d;
      out.push_back(static_cast<char>(v >> 16));
      out.push_back(static_cast<char>(v >> 8));
      out.push_back(static_cast<char>(v));
      si += 4;
    }
    uint8_t dbuf[4] = {0, 0, 0, 0};
    size_t dlen = 4;
    bool trailing = false;
    size_t trailingAt = 0;
    for (int j = 0; j < 4; ++j) {
      if (si == s.size()) {
        if (j == 0) return out;
        return corrupt(si - static_cast<size_t>(j));
      }
      char in = s[si++];
      uint8_t v = kDecode[static_cast<unsigned char>(in)];
      if (v != 0xFF) {
        dbuf[j] = v;
        continue;
      }
      if (isNewline(in)) {
        --j;
        continue;
      }
      if (in != '=') return corrupt(si - 1);
      // Padding: the end of the data.
      if (j < 2) return corrupt(si - 1);
      if (j == 2) {
        // "==" is expected; the first one is consumed.
        while (si < s.size() && isNewline(s[si])) ++si;
        if (si == s.size()) return corrupt(s.size());
        if (s[si] != '=') return corrupt(si - 1);
        ++si;
      }
      while (si < s.size() && isNewline(s[si])) ++si;
      if (si < s.size()) {
        trailing = true;
        trailingAt = si;
      }
      dlen = static_cast<size_t>(j);
      break;
    }
    uint32_t val = (uint32_t(dbuf[0]) << 18) | (uint32_t(dbuf[1]) << 12) | (uint32_t(dbuf[2]) << 6) | dbuf[3];
    out.push_back(static_cast<char>(val >> 16));
    if (dlen >= 3) out.push_back(static_cast<char>(val >> 8));
    if (dlen == 4) out.push_back(static_cast<char>(val));
    if (trailing) return corrupt(trailingAt);
    if (dlen < 4) return out;
  }
}

}  // namespace pelwin::base::base64
