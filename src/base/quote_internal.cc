#include "base/quote_internal.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace pelwin::base::detail {
namespace {

// Which non-ASCII code points count as printable: letters, marks, numbers,
// punctuation and symbols. The full category tables are not worth carrying
// for error texts, so this rejects the separators, format and control
// characters, private-use areas and non-characters that occur in practice and
// takes every other code point as printable.
bool printable(char32_t r) {
  if (r < 0xA1) return false;  // C1 controls and the no-break space
  switch (r) {
    case 0x00AD: case 0x061C: case 0x06DD: case 0x070F: case 0x08E2:
    case 0x1680: case 0x180E: case 0x3000: case 0xFEFF: case 0x110BD:
    case 0x110CD:
      return false;
    default:
      break;
  }
  if (r >= 0x0600 && r <= 0x0605) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if (r >= 0xFFF0 && r <= 0xFFFB) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0x13430 && r <= 0x1343F) return false;
  if (r >= 0x1BCA0 && r <= 0x1BCA3) return false;
  if (r >= 0x1D173 && r <= 0x1D17A) return false;
  if (r >= 0xE0000) return false;  // tags, variation selectors aside, and private use
  return true;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\v': out += "\\v"; continue;
        default: break;
      }
      if (c < 0x20 || c == 0x7F) {
        out += fmt::format("\\x{:02x}", c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    utf8::Decoded d = utf8::decode(s.substr(i));
    if (d.rune == utf8::kRuneError && d.size == 1) {
      out += fmt::format("\\x{:02x}", c);
    } else if (printable(d.rune) || (d.rune >= 0xE0100 && d.rune <= 0xE01EF)) {
      out.append(s.substr(i, d.size));
    } else if (d.rune < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(d.rune));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<uint32_t>(d.rune));
    }
    i += d.size;
  }
  out.push_back('"');
  return out;
}

}  // namespace pelwin::base::detail
