// UTF-8 decoding by the strict rules: overlong forms, surrogates and code
// points above U+10FFFF are invalid, and each invalid byte counts on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelwin::base::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Decoded {
  char32_t rune;  // kRuneError for an invalid sequence
  size_t size;    // bytes consumed: 1 for an invalid byte, 0 only at the end
};

// Decodes the rune at the start of `s`. An invalid sequence gives
// {kRuneError, 1}; an empty input {kRuneError, 0}.
inline Decoded decode(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2))
      return {static_cast<char32_t>(((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)), 3};
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3))
      return {static_cast<char32_t>(((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                                    (b(3) & 0x3F)),
              4};
  }
  return {kRuneError, 1};
}

bool valid(std::string_view s);

// Appends the UTF-8 form of `r`; surrogates and values above U+10FFFF
// become U+FFFD.
void append(std::string& out, char32_t r);

// `s` with every invalid byte replaced by U+FFFD.
std::string coerce(std::string_view s);

// The number of code points, each invalid byte counting as one.
size_t runeCount(std::string_view s);
// The byte offset just past the first `n` code points (counted as
// runeCount does); s.size() when `s` has no more than `n`.
size_t runeOffset(std::string_view s, size_t n);

}  // namespace pelwin::base::utf8
