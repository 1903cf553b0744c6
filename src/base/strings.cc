#include "base/strings.h"

#include <algorithm>
#include <iterator>

#include "base/utf8.h"

namespace pelwin::base {
namespace {

struct CaseEntry {
  char32_t cp, lower, upper, fold;
};

constexpr CaseEntry kCase[] = {
#include "base/case_table.inc"
};

struct Range {
  char32_t lo, hi;
};

constexpr Range kSpace[] = {
#include "base/space_table.inc"
};

const CaseEntry* caseOf(char32_t r) {
  auto it = std::lower_bound(std::begin(kCase), std::end(kCase), r,
                             [](const CaseEntry& e, char32_t v) { return e.cp < v; });
  if (it == std::end(kCase) || it->cp != r) return nullptr;
  return it;
}

char32_t foldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  const CaseEntry* e = caseOf(r);
  return e && e->fold ? e->fold : r;
}

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

template <class Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    utf8::Decoded d = utf8::decode(s.substr(i));
    utf8::append(out, map(d.rune));
    i += d.size;
  }
  return out;
}

}  // namespace

char32_t toLowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  const CaseEntry* e = caseOf(r);
  return e && e->lower ? e->lower : r;
}

char32_t toUpperRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  const CaseEntry* e = caseOf(r);
  return e && e->upper ? e->upper : r;
}

bool isSpaceRune(char32_t r) {
  for (const Range& g : kSpace) {
    if (r < g.lo) return false;
    if (r <= g.hi) return true;
  }
  return false;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> printableASCIILower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c < ' ' || c > '~') return std::nullopt;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::string toLower(std::string_view s) {
  if (isASCII(s)) return asciiLower(s);
  return mapRunes(s, toLowerRune);
}

std::string toUpper(std::string_view s) {
  if (isASCII(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return mapRunes(s, toUpperRune);
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    char32_t ra = ca, rb = cb;
    if (ca < 0x80) {
      ++i;
    } else {
      utf8::Decoded d = utf8::decode(a.substr(i));
      ra = d.rune;
      i += d.size;
    }
    if (cb < 0x80) {
      ++j;
    } else {
      utf8::Decoded d = utf8::decode(b.substr(j));
      rb = d.rune;
      j += d.size;
    }
    if (ra != rb && foldRune(ra) != foldRune(rb)) return false;
  }
  return i == a.size() && j == b.size();
}

std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[start]);
    if (c < 0x80) {
      if (!isSpaceRune(c)) break;
      ++start;
      continue;
    }
    utf8::Decoded d = utf8::decode(s.substr(start));
    if (d.size == 1 || !isSpaceRune(d.rune)) break;
    start += d.size;
  }
  size_t end = s.size();
  while (end > start) {
    unsigned char c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) {
      if (!isSpaceRune(c)) break;
      --end;
      continue;
    }
    // Step back to the start of the last code point.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    utf8::Decoded d = utf8::decode(s.substr(k, end - k));
    if (d.size != end - k || !isSpaceRune(d.rune)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    bool space;
    if (c < 0x80) {
      space = isSpaceRune(c);
    } else {
      utf8::Decoded d = utf8::decode(s.substr(i));
      n = d.size;
      space = n > 1 && isSpaceRune(d.rune);
    }
    if (space) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string_view trim(std::string_view s, std::string_view cut) {
  size_t b = s.find_first_not_of(cut);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(cut);
  return s.substr(b, e - b + 1);
}

}  // namespace pelwin::base
