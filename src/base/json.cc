#include "base/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "base/strconv.h"
#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define PELWIN_JSON_SSE2 1
#endif

namespace pelwin::base::json {
namespace {

using uchar = unsigned char;

constexpr std::array<uint8_t, 256> table(auto pred) {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = pred(c) ? 1 : 0;
  return t;
}

constexpr auto kSpace = table([](int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
// What the reader steps over between tokens of a document already checked.
constexpr auto kSep =
    table([](int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':'; });
constexpr auto kStringPlain = table([](int c) { return c >= 0x20 && c != '"' && c != '\\'; });
constexpr auto kNumberChar =
    table([](int c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; });
// ASCII bytes the encoder escapes, with and without HTML escaping.
constexpr auto kUnsafe = table([](int c) { return c < 0x20 || c == '"' || c == '\\'; });
constexpr auto kUnsafeHTML =
    table([](int c) { return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&'; });

constexpr bool isDigit(uchar c) { return c >= '0' && c <= '9'; }
constexpr bool isHex(uchar c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

inline const uchar* skipSpace(const uchar* p, const uchar* end) {
  while (p < end && kSpace[*p]) ++p;
  return p;
}

// The first byte at or after p that ends a run of plain string bytes (a
// quote, a backslash or a control byte), or end.
inline const uchar* skipStringPlain(const uchar* p, const uchar* end) {
#ifdef PELWIN_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i ctl = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                             _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
    if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(m))) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && kStringPlain[*p]) ++p;
  return p;
}

// --- The syntax check ------------------------------------------------------

// strconv.Quote(string(rune(c))) between single quotes, as Go's quoteChar
// prints the offending byte: the byte is taken as a Latin-1 code point.
std::string quoteChar(uchar c) {
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  static constexpr char hex[] = "0123456789abcdef";
  std::string s = "'";
  switch (c) {
    case '\a': s += "\\a"; break;
    case '\b': s += "\\b"; break;
    case '\f': s += "\\f"; break;
    case '\n': s += "\\n"; break;
    case '\r': s += "\\r"; break;
    case '\t': s += "\\t"; break;
    case '\v': s += "\\v"; break;
    case '\\': s += "\\\\"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        s += "\\x";
        s += hex[c >> 4];
        s += hex[c & 15];
      } else if (c < 0x80) {
        s += static_cast<char>(c);
      } else if (c <= 0xA0 || c == 0xAD) {
        // C1 controls, the no-break space and the soft hyphen do not print.
        s += "\\u00";
        s += hex[c >> 4];
        s += hex[c & 15];
      } else {
        utf8::append(s, c);
      }
  }
  s += '\'';
  return s;
}

// A non-recursive scanner that follows Go's scanner state for state, so
// that the first error and its offset are the same. Go feeds one space
// after the input to flush a pending number or literal; `at` stands for
// that: the byte at p, or a space at the end.
struct Scanner {
  const uchar* begin;
  const uchar* end;
  const uchar* errAt = nullptr;
  const char* context = nullptr;
  bool eof = false;
  std::string_view overflow;  // the first number beyond float64

  uchar at(const uchar* p) const { return p < end ? *p : ' '; }
  std::nullptr_t fail(const uchar* p, const char* ctx) {
    errAt = p;
    context = ctx;
    return nullptr;
  }
  std::nullptr_t unexpectedEnd() {
    eof = true;
    return nullptr;
  }

  // p just after the opening quote; returns the byte after the closing one.
  const uchar* string(const uchar* p) {
    for (;;) {
      p = skipStringPlain(p, end);
      if (p == end) return unexpectedEnd();
      uchar c = *p;
      if (c == '"') return p + 1;
      if (c != '\\') return fail(p, "in string literal");
      ++p;
      switch (at(p)) {
        case 'b': case 'f': case 'n': case 'r': case 't': case '\\': case '/': case '"':
          ++p;
          break;
        case 'u':
          ++p;
          for (int i = 0; i < 4; ++i, ++p) {
            if (!isHex(at(p))) return fail(p, "in \\u hexadecimal character escape");
          }
          break;
        default:
          return fail(p, "in string escape code");
      }
    }
  }

  template <bool kNumbers>
  const uchar* number(const uchar* p) {
    const uchar* start = p;
    if (*p == '-') {
      ++p;
      if (!isDigit(at(p))) return fail(p, "in numeric literal");
    }
    bool big = false;
    if (*p == '0') {
      ++p;
    } else {
      const uchar* digits = p;
      while (p < end && isDigit(*p)) ++p;
      big = p - digits > 300;
    }
    if (p < end && *p == '.') {
      ++p;
      if (!isDigit(at(p))) return fail(p, "after decimal point in numeric literal");
      while (p < end && isDigit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (!isDigit(at(p))) return fail(p, "in exponent of numeric literal");
      while (p < end && isDigit(*p)) ++p;
      big = true;
    }
    if constexpr (kNumbers) {
      // Only a long integer part or an exponent can leave the float64 range.
      if (big && overflow.empty()) {
        std::string_view text(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
        if (!strconv::parseFloat(text)) overflow = text;
      }
    }
    return p;
  }

  const uchar* literal(const uchar* p, std::string_view word, const char* const* contexts) {
    auto avail = static_cast<size_t>(end - p);
    for (size_t i = 1; i < word.size(); ++i) {
      if (i >= avail) return fail(end, contexts[i - 1]);
      if (p[i] != static_cast<uchar>(word[i])) return fail(p + i, contexts[i - 1]);
    }
    return p + word.size();
  }

  Scanner(const uchar* b, const uchar* e) : begin(b), end(e) {}

  // The end of the input when it holds one valid value, else nullptr.
  template <bool kNumbers>
  const uchar* run() {
    static constexpr const char* kTrue[] = {"in literal true (expecting 'r')", "in literal true (expecting 'u')",
                                            "in literal true (expecting 'e')"};
    static constexpr const char* kFalse[] = {"in literal false (expecting 'a')", "in literal false (expecting 'l')",
                                             "in literal false (expecting 's')", "in literal false (expecting 'e')"};
    static constexpr const char* kNull[] = {"in literal null (expecting 'u')", "in literal null (expecting 'l')",
                                            "in literal null (expecting 'l')"};
    // One bit per open container: set for an object.
    uint64_t objects[kMaxDepth / 64 + 1];
    int depth = 0;
    auto push = [&](bool object) {
      int d = depth++;
      uint64_t bit = uint64_t{1} << (d & 63);
      if (object) {
        objects[d >> 6] |= bit;
      } else {
        objects[d >> 6] &= ~bit;
      }
    };
    auto inObject = [&] { return (objects[(depth - 1) >> 6] >> ((depth - 1) & 63)) & 1; };

    const uchar* p = begin;
  value:
    p = skipSpace(p, end);
    if (p == end) return unexpectedEnd();
    switch (*p) {
      case '{':
        if (depth == kMaxDepth) return fail(p, "exceeded max depth");
        push(true);
        p = skipSpace(p + 1, end);
        if (p == end) return unexpectedEnd();
        if (*p == '}') {
          ++p;
          --depth;
          goto after;
        }
        if (*p != '"') return fail(p, "looking for beginning of object key string");
        goto key;
      case '[':
        if (depth == kMaxDepth) return fail(p, "exceeded max depth");
        push(false);
        p = skipSpace(p + 1, end);
        if (p == end) return unexpectedEnd();
        if (*p == ']') {
          ++p;
          --depth;
          goto after;
        }
        goto value;
      case '"':
        if (!(p = string(p + 1))) return nullptr;
        goto after;
      case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        if (!(p = number<kNumbers>(p))) return nullptr;
        goto after;
      case 't':
        if (!(p = literal(p, "true", kTrue))) return nullptr;
        goto after;
      case 'f':
        if (!(p = literal(p, "false", kFalse))) return nullptr;
        goto after;
      case 'n':
        if (!(p = literal(p, "null", kNull))) return nullptr;
        goto after;
      default:
        return fail(p, "looking for beginning of value");
    }
  key:  // p at the key's opening quote
    if (!(p = string(p + 1))) return nullptr;
    p = skipSpace(p, end);
    if (p == end) return unexpectedEnd();
    if (*p != ':') return fail(p, "after object key");
    ++p;
    goto value;
  after:  // a value has ended just before p
    p = skipSpace(p, end);
    if (depth == 0) {
      if (p != end) return fail(p, "after top-level value");
      return end;
    }
    if (p == end) return unexpectedEnd();
    if (inObject()) {
      if (*p == ',') {
        p = skipSpace(p + 1, end);
        if (p == end) return unexpectedEnd();
        if (*p != '"') return fail(p, "looking for beginning of object key string");
        goto key;
      }
      if (*p == '}') {
        ++p;
        --depth;
        goto after;
      }
      return fail(p, "after object key:value pair");
    }
    if (*p == ',') {
      ++p;
      goto value;
    }
    if (*p == ']') {
      ++p;
      --depth;
      goto after;
    }
    return fail(p, "after array element");
  }

  Invalid invalid() const {
    Invalid v;
    v.syntax = true;
    auto n = static_cast<int64_t>(end - begin);
    if (eof) {
      v.offset = n;
      v.text = "unexpected end of JSON input";
    } else {
      v.offset = errAt < end ? static_cast<int64_t>(errAt - begin) + 1 : n;
      v.text = "invalid character " + quoteChar(at(errAt)) + " " + context;
    }
    return v;
  }
};

// --- Decoding strings ----------------------------------------------------

// The first quote or backslash at or after p, or end; `high` collects the
// high bits of the bytes passed over.
inline const char* findQuoteOrEscape(const char* p, const char* end, unsigned& high) {
#ifdef PELWIN_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
    auto h = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (m) {
      unsigned i = static_cast<unsigned>(__builtin_ctz(m));
      high |= h & ((1u << i) - 1);
      return p + i;
    }
    high |= h;
    p += 16;
  }
#endif
  while (p < end && *p != '"' && *p != '\\') {
    high |= static_cast<uchar>(*p) & 0x80;
    ++p;
  }
  return p;
}

// The closing quote of the string whose body starts at s (or end);
// `escapes` tells whether a backslash was passed, `high` collects high bits.
const char* closingQuote(const char* s, const char* end, unsigned& high, bool& escapes) {
  for (;;) {
    const char* c = findQuoteOrEscape(s, end, high);
    if (c >= end || *c == '"') return c;
    escapes = true;
    s = end - c > 2 ? c + 2 : end;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Go's getu4: the code unit of "\uXXXX" at the start of s, or -1.
int32_t getu4(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
  int32_t r = 0;
  for (size_t i = 2; i < 6; ++i) {
    int h = hexValue(s[i]);
    if (h < 0) return -1;
    r = r * 16 + h;
  }
  return r;
}

// Go's unquote of a checked string body (without its quotes), appended to
// out: escapes decoded, invalid UTF-8 and unpaired surrogates as U+FFFD.
void unquote(std::string_view s, std::string& out) {
  out.reserve(out.size() + s.size());
  size_t r = 0;
  while (r < s.size()) {
    size_t start = r;
    while (r < s.size() && s[r] != '\\' && static_cast<uchar>(s[r]) < 0x80) ++r;
    out.append(s.data() + start, r - start);
    if (r == s.size()) break;
    if (s[r] != '\\') {
      utf8::Decoded d = utf8::decode(s.substr(r));
      if (d.rune == utf8::kRuneError && d.size == 1) {
        utf8::append(out, utf8::kRuneError);
      } else {
        out.append(s.data() + r, d.size);
      }
      r += d.size;
      continue;
    }
    if (r + 1 >= s.size()) break;  // cannot happen in a checked document
    char e = s[r + 1];
    switch (e) {
      case 'b': out += '\b'; r += 2; break;
      case 'f': out += '\f'; r += 2; break;
      case 'n': out += '\n'; r += 2; break;
      case 'r': out += '\r'; r += 2; break;
      case 't': out += '\t'; r += 2; break;
      case 'u': {
        int32_t rr = getu4(s.substr(r));
        if (rr < 0) return;  // cannot happen in a checked document
        r += 6;
        if (rr >= 0xD800 && rr < 0xE000) {
          int32_t rr1 = getu4(s.substr(r));
          if (rr < 0xDC00 && rr1 >= 0xDC00 && rr1 < 0xE000) {
            utf8::append(out, static_cast<char32_t>(((rr - 0xD800) << 10 | (rr1 - 0xDC00)) + 0x10000));
            r += 6;
            break;
          }
          rr = utf8::kRuneError;
        }
        utf8::append(out, static_cast<char32_t>(rr));
        break;
      }
      default:  // '"', '\\', '/'
        out += e;
        r += 2;
    }
  }
}

// What a value is, in the words of a type error.
std::string_view kindName(Reader::Kind k) {
  switch (k) {
    case Reader::Kind::kObject: return "an object";
    case Reader::Kind::kArray: return "an array";
    case Reader::Kind::kString: return "a string";
    case Reader::Kind::kNumber: return "a number";
    case Reader::Kind::kBool: return "a boolean";
    case Reader::Kind::kNull: return "null";
    case Reader::Kind::kEnd: break;
  }
  return "the end of the document";
}

// What an integer destination takes; 64-bit ones are plain integers unless
// the range is the point.
std::string integerKind(bool isSigned, int bits, bool withRange) {
  if (bits >= 64 && !withRange) return isSigned ? "an integer" : "a non-negative integer";
  if (!isSigned) {
    uint64_t max = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    return fmt::format("an integer from 0 to {}", max);
  }
  int64_t max = static_cast<int64_t>((uint64_t{1} << (bits - 1)) - 1);
  return fmt::format("an integer from {} to {}", -max - 1, max);
}

std::string numberFound(std::string_view literal) { return "the number " + std::string(literal); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// --- Encoding strings ----------------------------------------------------

// Escapes [p, end) into o, which has room for six bytes per input byte.
char* escapeTo(char* o, const uchar* p, const uchar* end, bool html) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto& unsafe = html ? kUnsafeHTML : kUnsafe;
#ifdef PELWIN_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i ctl = _mm_set1_epi8(0x1F);
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
#endif
  while (p < end) {
#ifdef PELWIN_JSON_SSE2
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
      if (html) {
        m = _mm_or_si128(m, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)),
                                         _mm_cmpeq_epi8(v, amp)));
      }
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(m) | _mm_movemask_epi8(v));
      // The whole block is stored either way; o has room for it.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      if (mask == 0) {
        o += 16;
        p += 16;
        continue;
      }
      auto i = static_cast<unsigned>(__builtin_ctz(mask));
      o += i;
      p += i;
      break;
    }
    if (p >= end) break;
#endif
    uchar c = *p;
    if (c < 0x80) {
      ++p;
      if (!unsafe[c]) {
        *o++ = static_cast<char>(c);
        continue;
      }
      *o++ = '\\';
      switch (c) {
        case '"': *o++ = '"'; break;
        case '\\': *o++ = '\\'; break;
        case '\n': *o++ = 'n'; break;
        case '\r': *o++ = 'r'; break;
        case '\t': *o++ = 't'; break;
        default:
          *o++ = 'u';
          *o++ = '0';
          *o++ = '0';
          *o++ = hex[c >> 4];
          *o++ = hex[c & 15];
      }
      continue;
    }
    utf8::Decoded d =
        utf8::decode(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
    if (d.rune == utf8::kRuneError && d.size == 1) {
      std::memcpy(o, "\\ufffd", 6);
      o += 6;
      ++p;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      std::memcpy(o, d.rune == 0x2028 ? "\\u2028" : "\\u2029", 6);
      o += 6;
      p += 3;
      continue;
    }
    std::memcpy(o, p, d.size);
    o += d.size;
    p += d.size;
  }
  return o;
}

void appendEscaped(std::string& out, std::string_view s, bool html) {
  size_t old = out.size();
  out.resize_and_overwrite(old + 6 * s.size(), [&](char* buf, size_t) {
    auto p = reinterpret_cast<const uchar*>(s.data());
    return static_cast<size_t>(escapeTo(buf + old, p, p + s.size(), html) - buf);
  });
}

}  // namespace

std::expected<void, Invalid> checkValid(std::string_view doc) {
  auto p = reinterpret_cast<const uchar*>(doc.data());
  Scanner s(p, p + doc.size());
  if (!s.run<false>()) return std::unexpected(s.invalid());
  return {};
}

std::expected<void, Invalid> checkDecode(std::string_view doc) {
  auto p = reinterpret_cast<const uchar*>(doc.data());
  Scanner s(p, p + doc.size());
  if (!s.run<true>()) return std::unexpected(s.invalid());
  if (!s.overflow.empty()) {
    Invalid v;
    v.text = "json: the number " + std::string(s.overflow) + " is out of range";
    return std::unexpected(std::move(v));
  }
  return {};
}

bool foldEqual(std::string_view key, std::string_view name) {
  size_t i = 0, j = 0;
  while (i < key.size() && j < name.size()) {
    char c = key[i];
    char n = upper(name[j]);
    if (static_cast<uchar>(c) < 0x80) {
      if (upper(c) != n) return false;
      ++i;
      ++j;
      continue;
    }
    // Of all non-ASCII code points only these two fold onto ASCII letters.
    utf8::Decoded d = utf8::decode(key.substr(i));
    if (!((d.rune == 0x17F && n == 'S') || (d.rune == 0x212A && n == 'K'))) return false;
    i += d.size;
    ++j;
  }
  return i == key.size() && j == name.size();
}

void appendString(std::string& out, std::string_view s, bool escapeHTML) {
  out.push_back('"');
  appendEscaped(out, s, escapeHTML);
  out.push_back('"');
}

bool appendNumber(std::string& out, double f) {
  if (!std::isfinite(f)) return false;
  double a = std::fabs(f);
  // Whole numbers (sizes, -1 for an unknown time) print as integers do;
  // the shortest form of one below 2^53 is its digits. Negative zero keeps
  // its sign through the general path.
  if (a < 9007199254740992.0 && f == std::trunc(f) && !(f == 0 && std::signbit(f))) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(f));
    out.append(buf, r.ptr);
    return true;
  }
  // Go switches to exponents where JavaScript does, not where %g would.
  char fmt = a != 0 && (a < 1e-6 || a >= 1e21) ? 'e' : 'f';
  size_t start = out.size();
  strconv::appendFloat(out, f, fmt);
  if (fmt == 'e') {
    // e-07 becomes e-7.
    size_t n = out.size() - start;
    char* b = out.data() + start;
    if (n >= 4 && b[n - 4] == 'e' && b[n - 3] == '-' && b[n - 2] == '0') {
      b[n - 2] = b[n - 1];
      out.pop_back();
    }
  }
  return true;
}

// --- Reader ---------------------------------------------------------------

Reader::Reader(std::string_view doc) : p_(doc.data()), end_(doc.data() + doc.size()) {
  if (auto ok = checkValid(doc); !ok) {
    err_.emplace(std::move(ok.error().text), &kSyntaxError);
    p_ = end_;
  }
}

Result<void> Reader::finish() const {
  if (err_) return base::fail(*err_);
  return {};
}

void Reader::fail(Error e) {
  if (!err_) err_ = std::move(e);
}

void Reader::typeError(std::string_view found, std::string_view expected) {
  if (err_) return;
  std::string text = "json: ";
  for (size_t i = 0; i < path_.size(); ++i) {
    if (path_[i].element) {
      fmt::format_to(std::back_inserter(text), "[{}]", path_[i].index);
    } else {
      if (i > 0) text.push_back('.');
      text.append(path_[i].name);
    }
  }
  if (!path_.empty()) text.append(": ");
  text.append("expected ").append(expected).append(", found ").append(found);
  err_.emplace(std::move(text));
}

void Reader::skipSep() {
  while (p_ < end_ && kSep[static_cast<uchar>(*p_)]) ++p_;
}

Reader::Kind Reader::peek() {
  if (err_) return Kind::kEnd;
  skipSep();
  if (p_ >= end_) return Kind::kEnd;
  switch (*p_) {
    case '{': return Kind::kObject;
    case '[': return Kind::kArray;
    case '"': return Kind::kString;
    case 't': case 'f': return Kind::kBool;
    case 'n': return Kind::kNull;
    case '}': case ']': return Kind::kEnd;
    default: return Kind::kNumber;
  }
}

std::string_view Reader::takeString(std::string& buf) {
  const char* q = p_ + 1;
  unsigned high = 0;
  bool escapes = false;
  const char* close = closingQuote(q, end_, high, escapes);
  std::string_view raw(q, static_cast<size_t>(close - q));
  p_ = close < end_ ? close + 1 : end_;
  if (!escapes && (high == 0 || utf8::valid(raw))) return raw;
  buf.clear();
  unquote(raw, buf);
  return buf;
}

std::string_view Reader::takeNumber() {
  const char* start = p_;
  while (p_ < end_ && kNumberChar[static_cast<uchar>(*p_)]) ++p_;
  return {start, static_cast<size_t>(p_ - start)};
}

Reader::Token Reader::next() {
  if (err_) return Token::kEnd;
  skipSep();
  if (p_ >= end_) return Token::kEnd;
  switch (*p_) {
    case '{': ++p_; return Token::kBeginObject;
    case '}': ++p_; return Token::kEndObject;
    case '[': ++p_; return Token::kBeginArray;
    case ']': ++p_; return Token::kEndArray;
    case 't':
      p_ += 4;
      bool_ = true;
      text_ = "true";
      return Token::kBool;
    case 'f':
      p_ += 5;
      bool_ = false;
      text_ = "false";
      return Token::kBool;
    case 'n':
      p_ += 4;
      text_ = "null";
      return Token::kNull;
    case '"': {
      // A string followed by a colon is a key; keys get a buffer of their
      // own so that reading the value keeps the key's text.
      unsigned high = 0;
      bool escapes = false;
      const char* q = closingQuote(p_ + 1, end_, high, escapes);
      if (q < end_) ++q;
      while (q < end_ && kSpace[static_cast<uchar>(*q)]) ++q;
      bool isKey = q < end_ && *q == ':';
      text_ = takeString(isKey ? keyBuf_ : strBuf_);
      return isKey ? Token::kKey : Token::kString;
    }
    default:
      text_ = takeNumber();
      return Token::kNumber;
  }
}

std::string_view Reader::skip() {
  if (err_) return {};
  skipSep();
  if (p_ >= end_) return {};
  const char* start = p_;
  auto skipString = [&] {
    // p_ at an opening quote
    unsigned high = 0;
    bool escapes = false;
    const char* c = closingQuote(p_ + 1, end_, high, escapes);
    p_ = c < end_ ? c + 1 : end_;
  };
  char c = *p_;
  if (c == '"') {
    skipString();
  } else if (c == '{' || c == '[') {
    // Iterative, so that depth costs no stack.
    int depth = 0;
    while (p_ < end_) {
      c = *p_;
      if (c == '"') {
        skipString();
        continue;
      }
      ++p_;
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        break;
      }
    }
  } else if (c == 't' || c == 'n' || c == 'f') {
    p_ += std::min<ptrdiff_t>(c == 'f' ? 5 : 4, end_ - p_);
  } else {
    takeNumber();
  }
  return {start, static_cast<size_t>(p_ - start)};
}

bool Reader::enter(char open) {
  Kind k = peek();
  if (k == Kind::kEnd) return false;
  if (*p_ == open) {
    ++p_;
    return true;
  }
  if (k == Kind::kNull) {
    p_ += 4;
    return false;
  }
  typeError(kindName(k), open == '{' ? "an object" : "an array");
  return false;
}

bool Reader::more(char close) {
  if (err_) return false;
  skipSep();
  if (p_ >= end_) return false;
  if (*p_ == close) {
    ++p_;
    return false;
  }
  return true;
}

std::string_view Reader::key() {
  std::string_view k = takeString(keyBuf_);
  skipSep();
  return k;
}

void Reader::read(std::string& s) {
  Kind k = peek();
  if (k == Kind::kString) {
    std::string_view v = takeString(strBuf_);
    if (v.data() == strBuf_.data()) {
      s.swap(strBuf_);
    } else {
      s.assign(v);
    }
  } else if (k == Kind::kNull) {
    p_ += 4;
  } else if (k != Kind::kEnd) {
    typeError(kindName(k), "a string");
  }
}

bool Reader::readView(std::string_view& out) {
  Kind k = peek();
  if (k == Kind::kString) {
    out = takeString(strBuf_);
    return true;
  }
  if (k == Kind::kNull) {
    p_ += 4;
  } else if (k != Kind::kEnd) {
    typeError(kindName(k), "a string");
  }
  return false;
}

void Reader::read(bool& b) {
  Kind k = peek();
  if (k == Kind::kBool) {
    b = *p_ == 't';
    p_ += b ? 4 : 5;
  } else if (k == Kind::kNull) {
    p_ += 4;
  } else if (k != Kind::kEnd) {
    typeError(kindName(k), "a boolean");
  }
}

void Reader::read(double& d) {
  Kind k = peek();
  if (k == Kind::kNumber) {
    std::string_view lit = takeNumber();
    if (auto v = strconv::parseFloat(lit)) {
      d = *v;
    } else {
      typeError(numberFound(lit) + ", which is out of range", "a number");
    }
  } else if (k == Kind::kNull) {
    p_ += 4;
  } else if (k != Kind::kEnd) {
    typeError(kindName(k), "a number");
  }
}

void Reader::readInteger(void* dest, bool isSigned, int bits) {
  Kind k = peek();
  if (k == Kind::kNull) {
    p_ += 4;
    return;
  }
  if (k != Kind::kNumber) {
    if (k != Kind::kEnd) typeError(kindName(k), integerKind(isSigned, bits, false));
    return;
  }
  std::string_view lit = takeNumber();
  // strconv.ParseInt / ParseUint in base 10, then the range of the type:
  // no fraction, no exponent, no sign on unsigned types.
  bool neg = lit.size() > 1 && lit[0] == '-';
  bool whole = std::all_of(lit.begin() + (neg ? 1 : 0), lit.end(), [](char c) { return isDigit(static_cast<uchar>(c)); });
  uint64_t u = 0;
  bool ok = !lit.empty() && !(neg && !isSigned);
  for (size_t i = neg ? 1 : 0; ok && i < lit.size(); ++i) {
    auto c = static_cast<uchar>(lit[i]);
    ok = isDigit(c) && !__builtin_mul_overflow(u, uint64_t{10}, &u) && !__builtin_add_overflow(u, c - '0', &u);
  }
  if (ok) {
    uint64_t limit = isSigned ? (uint64_t{1} << (bits - 1)) - (neg ? 0 : 1)
                              : (bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1);
    ok = u <= limit;
  }
  if (!ok) {
    // A whole number that does not fit is told by the range it missed.
    typeError(numberFound(lit), integerKind(isSigned, bits, whole));
    return;
  }
  if (isSigned) {
    int64_t v = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
    switch (bits) {
      case 8: *static_cast<int8_t*>(dest) = static_cast<int8_t>(v); break;
      case 16: *static_cast<int16_t*>(dest) = static_cast<int16_t>(v); break;
      case 32: *static_cast<int32_t*>(dest) = static_cast<int32_t>(v); break;
      default: *static_cast<int64_t*>(dest) = v;
    }
  } else {
    switch (bits) {
      case 8: *static_cast<uint8_t*>(dest) = static_cast<uint8_t>(u); break;
      case 16: *static_cast<uint16_t*>(dest) = static_cast<uint16_t>(u); break;
      case 32: *static_cast<uint32_t*>(dest) = static_cast<uint32_t>(u); break;
      default: *static_cast<uint64_t*>(dest) = u;
    }
  }
}

void Reader::read(std::vector<std::string>& v) {
  slice(v, [&](std::string& e) { read(e); });
}

void Reader::readField(const Field& f) {
  switch (f.kind_) {
    case Field::kString: read(*static_cast<std::string*>(f.dest_)); break;
    case Field::kBool: read(*static_cast<bool*>(f.dest_)); break;
    case Field::kDouble: read(*static_cast<double*>(f.dest_)); break;
    case Field::kSigned: readInteger(f.dest_, true, f.bits_); break;
    case Field::kUnsigned: readInteger(f.dest_, false, f.bits_); break;
    case Field::kStrings: read(*static_cast<std::vector<std::string>*>(f.dest_)); break;
    case Field::kCall: f.call_(); break;
  }
}

void Reader::record(std::initializer_list<Field> fields) {
  if (!enter('{')) return;
  while (more('}')) {
    std::string_view k = key();
    // An exact match first, then the first field that matches folded.
    const Field* f = nullptr;
    for (const Field& c : fields) {
      if (c.name_ == k) {
        f = &c;
        break;
      }
    }
    if (f == nullptr) {
      for (const Field& c : fields) {
        if (foldEqual(k, c.name_)) {
          f = &c;
          break;
        }
      }
    }
    if (f == nullptr) {
      skip();
      continue;
    }
    path_.push_back(Step{.name = f->name_});
    const char* at = p_;
    readField(*f);
    path_.pop_back();
    if (err_) return;
    if (p_ == at) skip();
  }
}

// --- Writer ---------------------------------------------------------------

Writer::Writer(std::string& out, Options options)
    : out_(&out), opt_(options), pretty_(!options.prefix.empty() || !options.indent.empty()) {}

Writer::Writer(Sink sink, Options options, size_t chunk)
    : out_(&own_),
      sink_(std::move(sink)),
      chunk_(chunk),
      opt_(options),
      pretty_(!options.prefix.empty() || !options.indent.empty()) {
  own_.reserve(chunk + chunk / 4);
}

namespace {

// Appends at most `most` bytes to `out` in one step: `write` puts them from
// the pointer it is given and returns where they end.
template <class Write>
void put(std::string& out, size_t most, Write&& write) {
  const size_t used = out.size();
  out.resize_and_overwrite(used + most, [&](char* b, size_t) { return static_cast<size_t>(write(b + used) - b); });
}

char* copy(char* p, const char* s, size_t n);
char* copy(char* p, std::string_view s) { return copy(p, s.data(), s.size()); }

// Short copies are the common case (keys, line breaks, small values); a
// call to memcpy for each costs more than the bytes.
char* copy(char* p, const char* s, size_t n) {
  if (n <= 16) {
    if (n >= 8) {
      uint64_t a, b;
      std::memcpy(&a, s, 8);
      std::memcpy(&b, s + n - 8, 8);
      std::memcpy(p, &a, 8);
      std::memcpy(p + n - 8, &b, 8);
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + n - 4, 4);
      std::memcpy(p, &a, 4);
      std::memcpy(p + n - 4, &b, 4);
    } else {
      for (size_t i = 0; i < n; ++i) p[i] = s[i];
    }
    return p + n;
  }
  std::memcpy(p, s, n);
  return p + n;
}

// Whether no byte of the eight needs escaping: none below 0x20 or above
// 0x7F, no quote or backslash, and for HTML no <, > or &.
bool plainWord(uint64_t x, bool html) {
  constexpr uint64_t ones = 0x0101010101010101ULL, high = 0x8080808080808080ULL;
  auto zeroByte = [](uint64_t v) { return (v - ones) & ~v & high; };
  uint64_t bad = x & high;                    // non-ASCII
  bad |= (x - ones * 0x20) & ~x & high;       // below 0x20
  bad |= zeroByte(x ^ (ones * '"')) | zeroByte(x ^ (ones * '\\'));
  if (html) bad |= zeroByte(x ^ (ones * '<')) | zeroByte(x ^ (ones * '>')) | zeroByte(x ^ (ones * '&'));
  return bad == 0;
}

// Keys and most values are a few plain characters: those go as they are.
// The words looked at overlap rather than copy a short tail aside.
bool plainShort(std::string_view s, bool html) {
  const size_t n = s.size();
  const char* d = s.data();
  auto load64 = [](const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
  };
  auto load32 = [](const char* p) {
    uint32_t x;
    std::memcpy(&x, p, 4);
    return uint64_t{x};
  };
  if (n >= 8) {
    if (n > 32) return false;
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (!plainWord(load64(d + i), html)) return false;
    }
    return plainWord(load64(d + n - 8), html);
  }
  if (n >= 4) return plainWord(load32(d) | load32(d + n - 4) << 32, html);
  if (n == 0) return true;
  // The bytes not taken are a letter that needs no escaping.
  auto byte = [&](size_t i) { return uint64_t{static_cast<uchar>(d[i])}; };
  return plainWord(byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16 | 0x6161616161000000ULL, html);
}

}  // namespace

void Writer::growLines(size_t n) {
  if (lines_.empty()) lines_.append("\n").append(opt_.prefix);
  while (lines_.size() < n) lines_.append(opt_.indent);
}

size_t Writer::leadRoom() { return 1 + (pretty_ && !empty_.empty() ? lineSize(empty_.size()) : 0); }

char* Writer::lead(char* p) {
  if (afterKey_) {
    afterKey_ = false;
    return p;
  }
  if (empty_.empty()) return p;
  if (!empty_.back()) *p++ = ',';
  empty_.back() = false;
  if (pretty_) p = copy(p, std::string_view(lines_.data(), lineSize(empty_.size())));
  return p;
}

void Writer::beforeValue() {
  put(*out_, leadRoom(), [&](char* p) { return lead(p); });
}

void Writer::close(char c) {
  if (empty_.empty()) return;
  bool wasEmpty = empty_.back();
  empty_.pop_back();
  const bool line = !wasEmpty && pretty_;
  const size_t n = line ? lineSize(empty_.size()) : 0;
  put(*out_, n + 1, [&](char* p) {
    p = copy(p, std::string_view(lines_.data(), n));
    *p++ = c;
    return p;
  });
  maybeFlush();
}

void Writer::maybeFlush() {
  if (sink_ && out_->size() >= chunk_) flush();
}

void Writer::flush() {
  if (err_ || out_->empty()) return;
  Result<void> r = sink_(*out_);
  out_->clear();
  if (!r) err_ = std::move(r.error());
}

void Writer::writeString(std::string_view s) {
  // Long texts go out in pieces so that a sink sees bounded chunks; a piece
  // never ends inside a UTF-8 sequence, which would escape it differently.
  constexpr size_t kPiece = 64 * 1024;
  out_->push_back('"');
  while (!s.empty() && !err_) {
    size_t n = s.size();
    if (n > kPiece) {
      n = kPiece;
      for (int i = 0; i < 3 && (static_cast<uchar>(s[n]) & 0xC0) == 0x80; ++i) --n;
    }
    appendEscaped(*out_, s.substr(0, n), opt_.escapeHTML);
    s.remove_prefix(n);
    if (!s.empty()) maybeFlush();
  }
  out_->push_back('"');
}

Writer& Writer::open(char c) {
  if (err_) return *this;
  put(*out_, leadRoom() + 1, [&](char* p) {
    p = lead(p);
    *p++ = c;
    return p;
  });
  empty_.push_back(true);
  return *this;
}

Writer& Writer::beginObject() { return open('{'); }

Writer& Writer::endObject() {
  if (!err_) close('}');
  return *this;
}

Writer& Writer::beginArray() { return open('['); }

Writer& Writer::endArray() {
  if (!err_) close(']');
  return *this;
}

Writer& Writer::key(std::string_view k) {
  if (err_) return *this;
  if (plainShort(k, opt_.escapeHTML)) {
    put(*out_, leadRoom() + k.size() + 4, [&](char* p) {
      p = lead(p);
      *p++ = '"';
      p = copy(p, k);
      *p++ = '"';
      *p++ = ':';
      if (pretty_) *p++ = ' ';
      return p;
    });
  } else {
    beforeValue();
    writeString(k);
    out_->push_back(':');
    if (pretty_) out_->push_back(' ');
  }
  afterKey_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  if (err_) return *this;
  if (plainShort(s, opt_.escapeHTML)) {
    put(*out_, leadRoom() + s.size() + 2, [&](char* p) {
      p = lead(p);
      *p++ = '"';
      p = copy(p, s);
      *p++ = '"';
      return p;
    });
  } else {
    beforeValue();
    writeString(s);
  }
  maybeFlush();
  return *this;
}

Writer& Writer::literal(std::string_view text) {
  put(*out_, leadRoom() + text.size(), [&](char* p) { return copy(lead(p), text); });
  maybeFlush();
  return *this;
}

Writer& Writer::number(double f) {
  if (err_) return *this;
  if (!std::isfinite(f)) {
    err_.emplace("json: unsupported value: " + strconv::formatFloat(f, 'g'));
    return *this;
  }
  beforeValue();
  appendNumber(*out_, f);
  maybeFlush();
  return *this;
}

Writer& Writer::integer(int64_t i) {
  if (err_) return *this;
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  return literal(std::string_view(buf, r.ptr));
}

Writer& Writer::unsignedInteger(uint64_t u) {
  if (err_) return *this;
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  return literal(std::string_view(buf, r.ptr));
}

Writer& Writer::boolean(bool b) {
  if (err_) return *this;
  return literal(b ? "true" : "false");
}

Writer& Writer::null() {
  if (err_) return *this;
  return literal("null");
}

Writer& Writer::lineFeed() {
  if (err_) return *this;
  out_->push_back('\n');
  maybeFlush();
  return *this;
}

Result<void> Writer::finish() {
  if (sink_) flush();
  if (err_) return base::fail(*err_);
  return {};
}

}  // namespace pelwin::base::json
