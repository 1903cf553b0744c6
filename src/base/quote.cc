#include "base/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace pelwin::base {
namespace {

struct Range {
  char32_t lo, hi;
};

constexpr Range kPrintable[] = {
#include "base/printable_table.inc"
};

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

bool isPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), r,
                             [](char32_t v, const Range& g) { return v < g.lo; });
  if (it == std::begin(kPrintable)) return false;
  --it;
  return r <= it->hi;
}

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t r = c;
    size_t width = 1;
    if (c >= 0x80) {
      utf8::Decoded d = utf8::decode(s.substr(i));
      r = d.rune;
      width = d.size;
      if (width == 1) {
        out.append("\\x");
        appendHex(out, c, 2);
        ++i;
        continue;
      }
    }
    i += width;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (isPrint(r)) {
      utf8::append(out, r);
      continue;
    }
    switch (r) {
      case '\a': out.append("\\a"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\v': out.append("\\v"); break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out.append("\\x");
          appendHex(out, r, 2);
        } else if (r < 0x10000) {
          out.append("\\u");
          appendHex(out, r, 4);
        } else {
          out.append("\\U");
          appendHex(out, r, 8);
        }
    }
  }
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return out;
}

std::string quoteList(std::span<const std::string> items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(' ');
    appendQuoted(out, items[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace pelwin::base
