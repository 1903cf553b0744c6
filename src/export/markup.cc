// The passes over syntaxes that name a secret by their markup: URL user
// information in free text, JSON members inside JSON strings, HTML form
// fields and meta tags, XML elements and multipart parts. The expressions
// are matched by RE2 behind the cheap tests here; the JSON members inside
// strings are matched by hand, since the depth of escaping is unbounded and
// a quote's depth is read from the backslashes before it.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstring>
#include <initializer_list>

#include "base/utf8.h"
#include "export/passes.h"

namespace pelwin::exporter::redaction {
namespace {

constexpr const char* kNames = PELWIN_SENSITIVE_NAMES;

// An attribute value as written: in double or single quotes, in quotes
// escaped for a JSON string (a page inside a JSON body), or bare.
constexpr const char* kAttrValue = R"re((?:"[^"]*"|'[^']*'|\\"[^"\\]*\\"|[^\s"'=<>`\\]+))re";
// The same with the value's content as a group of its own in each form.
constexpr const char* kAttrValueGroups = R"re((?:"([^"]*)"|'([^']*)'|\\"([^"\\]*)\\"|([^\s"'=<>`\\]+)))re";

// The pieces one after the other.
std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view p : pieces) out.append(p.data(), p.size());
  return out;
}

std::string quotedAny(std::string_view in) {
  return cat({"(?:\"(?:", in, ")\"|'(?:", in, ")'|\\\\\"(?:", in, ")\\\\\"|(?:", in, "))"});
}

// Whether `s` at `i` holds `word` (lower case) in any ASCII case.
bool wordAt(std::string_view s, size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if ((s[i + k] | 0x20) != word[k]) return false;
  }
  return true;
}

}  // namespace

std::string userinfoExpression() { return R"re(([A-Za-z][A-Za-z0-9+.\-]*:(?:\\?/){2})([^\s/?#"'<>]+)@)re"; }

std::string formFieldExpression() {
  const std::string other = cat({R"re((?:\s+[^\s"'<>/=\\]+(?:\s*=\s*)re", kAttrValue, ")?)"});
  const std::string end = cat({"(?:", other, R"re()*\s*(?:\\?/)?>)re"});
  const std::string named = cat({R"re(\s+name\s*=\s*)re", quotedAny(kNames)});
  const std::string input =
      cat({R"re(\s+(?:name\s*=\s*)re", quotedAny(kNames), R"re(|type\s*=\s*)re", quotedAny("password"), ")"});
  const std::string value = cat({R"re(\s+value\s*=\s*)re", kAttrValueGroups});
  const std::string content = cat({R"re(\s+content\s*=\s*)re", kAttrValueGroups});
  auto tag = [&](std::string_view name, std::string_view a, std::string_view b) {
    return cat({"<", name, "(?:", other, ")*?", a, "(?:", other, ")*?", b, end});
  };
  return cat({"(?i)", tag("input", input, value), "|", tag("input", value, input), "|", tag("meta", named, content), "|",
              tag("meta", content, named)});
}

std::string xmlElementExpression() {
  const std::string name = cat({R"re((?:[\w.\-]+:)?(?:)re", kNames, ")"});
  return cat({"(?i)<", name, R"re((?:\s[^<>]*)?>\s*(?:<!\[CDATA\[((?s:.*?))\]\]>|([^<]*?))\s*</)re", name, R"re(\s*>)re"});
}

std::string multipartExpression() {
  return cat({R"re((?i)(content-disposition[ \t]*:[ \t]*form-data[^\r\n]*;[ \t]*name[ \t]*=[ \t]*"(?:)re", kNames,
              R"re()"[^\r\n]*\r?\n(?:[^\r\n]+\r?\n)*\r?\n)((?s:.*?))(?:\r?\n--|\z))re"});
}

namespace {

// A "//" (or "\/\/") after the colon at `c` whose authority holds an "@".
bool userinfoAt(std::string_view s, size_t c) {
  auto stop = [](char ch) {
    return blank(ch) || ch == '/' || ch == '?' || ch == '#' || ch == '"' || ch == '\'' || ch == '<' || ch == '>';
  };
  size_t i = c + 1;
  for (int k = 0; k < 2; ++k) {
    if (i < s.size() && s[i] == '\\') ++i;
    if (i >= s.size() || s[i] != '/') return false;
    ++i;
  }
  for (; i < s.size() && !stop(s[i]); ++i) {
    if (s[i] == '@') return true;
  }
  return false;
}

// "<input" or "<meta" before a blank, in any case, at `i`.
bool formFieldAt(std::string_view s, size_t i) {
  return (wordAt(s, i + 1, "input") && i + 6 < s.size() && blank(s[i + 6])) ||
         (wordAt(s, i + 1, "meta") && i + 5 < s.size() && blank(s[i + 5]));
}

// A closing tag whose local name is sensitive, at `i`.
bool xmlElementAt(const RE2& sensitiveKey, bool latin1, std::string_view s, size_t i) {
  size_t e = i + 2;
  while (e < s.size() && e - i < 258 && !blank(s[e]) && s[e] != '>' && s[e] != '<') ++e;
  if (e >= s.size() || (!blank(s[e]) && s[e] != '>')) return false;
  std::string_view name = s.substr(i + 2, e - i - 2);
  if (size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  // Of the sensitive names, only "lt" and "pwd" are this short: the tags of
  // a page ("a", "p", "div") go without a look into the names.
  if (name.size() <= 3) return name.size() >= 2 && (wordAt(name, 0, name.size() == 2 ? "lt" : "pwd"));
  return sensitiveName(sensitiveKey, latin1, name);
}

// "form-data" in any case, its dash at `i`.
bool multipartAt(std::string_view s, size_t i) { return i >= 4 && wordAt(s, i - 4, "form") && wordAt(s, i + 1, "data"); }

}  // namespace

// Each test starts from a pair of bytes, of which a text holds far fewer
// than of either byte: ":/" or ":\", "<i", "<m" and "</", "-d", and a quote
// after a backslash; the pairs of all five are looked for in one scan.
unsigned markupTriggers(const RE2& sensitiveKey, bool latin1, std::string_view s, unsigned& pairs) {
  const size_t n = s.size();
  unsigned found = 0;
  pairs = 0;
  auto at = [&](size_t i) {
    const char c = s[i], d = s[i + 1], f = static_cast<char>(d | 0x20);
    if (c == ':') {
      if (d != '/' && d != '\\') return;
      pairs |= kUserinfoTrigger;
      if (!(found & kUserinfoTrigger) && i > 0 && userinfoAt(s, i)) found |= kUserinfoTrigger;
    } else if (c == '<') {
      if (f == 'i' || f == 'm') {
        pairs |= kFormFieldTrigger;
        if (!(found & kFormFieldTrigger) && formFieldAt(s, i)) found |= kFormFieldTrigger;
      } else if (d == '/') {
        pairs |= kXMLElementTrigger;
        if (!(found & kXMLElementTrigger) && xmlElementAt(sensitiveKey, latin1, s, i)) found |= kXMLElementTrigger;
      }
    } else if (c == '-') {
      if (f != 'd') return;
      pairs |= kMultipartTrigger;
      if (!(found & kMultipartTrigger) && multipartAt(s, i)) found |= kMultipartTrigger;
    } else if (c == '\\' && d == '"') {
      pairs |= kEscapedMemberTrigger;
      found |= kEscapedMemberTrigger;
    }
  };
  size_t i = 0;
#ifdef __SSE2__
  const __m128i colon = _mm_set1_epi8(':'), lt = _mm_set1_epi8('<'), dash = _mm_set1_epi8('-');
  const __m128i backslash = _mm_set1_epi8('\\'), slash = _mm_set1_epi8('/'), quote = _mm_set1_epi8('"');
  const __m128i lower = _mm_set1_epi8(0x20), li = _mm_set1_epi8('i'), lm = _mm_set1_epi8('m'), ld = _mm_set1_epi8('d');
  for (; i + 17 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + 1));
    const __m128i f = _mm_or_si128(y, lower);
    const __m128i ySlash = _mm_cmpeq_epi8(y, slash), yBackslash = _mm_cmpeq_epi8(y, backslash);
    __m128i m = _mm_and_si128(_mm_cmpeq_epi8(x, colon), _mm_or_si128(ySlash, yBackslash));
    m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(x, lt),
                                      _mm_or_si128(ySlash, _mm_or_si128(_mm_cmpeq_epi8(f, li), _mm_cmpeq_epi8(f, lm)))));
    m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(x, dash), _mm_cmpeq_epi8(f, ld)));
    m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(x, backslash), _mm_cmpeq_epi8(y, quote)));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(m)); bits != 0; bits &= bits - 1) {
      at(i + static_cast<size_t>(__builtin_ctz(bits)));
      if (found == kAllTriggers) return pairs = found;
    }
  }
#endif
  for (; i + 1 < n; ++i) {
    at(i);
    if (found == kAllTriggers) return pairs = found;
  }
  return found;
}

std::string_view formFieldValue(const Groups& g, int groups) {
  for (int k = 1; k < groups; ++k) {
    if (g[k].data() != nullptr) return view(g[k]);
  }
  return {};
}

namespace {

// The number of backslashes right before `at`, back to `from` at most.
size_t backslashesBefore(std::string_view t, size_t at, size_t from) {
  size_t i = at;
  while (i > from && t[i - 1] == '\\') --i;
  return at - i;
}

// The depth at which a quote after `r` backslashes is a delimiter: each
// depth doubles the backslashes before a quote and adds one, and a quote
// with an even number of escaped backslashes before it stays a delimiter,
// so the depth is the number of trailing zero bits of r+1.
int depthOf(size_t r) { return __builtin_ctzll(static_cast<unsigned long long>(r) + 1); }

}  // namespace

// As the expression
//   (^|[^\\])(Q(?:NAMES)Q\s*:\s*Q)((?:[^"\\]|\\+[^"\\]|(?:\\{2B})*\\{2B-1}")*(?:\\{2B})*)(Q)
// reads it for each depth d >= 1, Q being 2^d-1 backslashes and a quote and
// B being 2^d: the value runs over characters, backslashes before anything
// but a quote, and quotes deeper than the member's, up to the first quote
// of the member's own depth; a quote of a shallower depth ends the string
// the member stands in, and there is no member.
//
// The starts are found from the colons, as for the members of plain JSON:
// a quote after backslashes before blanks before a colon closes a name of
// that depth, and the quote before it opens it.
bool nextEscapedMember(const RE2& sensitiveKey, bool latin1, std::string_view t, size_t pos, Groups& g, int& depth) {
  const size_t n = t.size();
  for (size_t c = t.find(':', pos); c != std::string_view::npos; c = t.find(':', c + 1)) {
    size_t k = c;
    while (k > pos && blank(t[k - 1])) --k;
    if (k <= pos || t[k - 1] != '"') continue;
    const size_t closeQuote = k - 1;
    const size_t q = backslashesBefore(t, closeQuote, pos);
    // A depth's quote has 2^d-1 backslashes before it, d >= 1.
    if (q == 0 || ((q + 1) & q) != 0) continue;
    const size_t nameEnd = closeQuote - q;
    const size_t open = nameEnd == 0 ? std::string_view::npos : t.rfind('"', nameEnd - 1);
    if (open == std::string_view::npos || open < pos) continue;
    std::string_view name = t.substr(open + 1, nameEnd - open - 1);
    if (name.find('\\') != std::string_view::npos) continue;
    if (backslashesBefore(t, open, 0) != q) continue;
    const size_t runStart = open - q;
    // The character before the member, or the start of the whole text.
    size_t start;
    if (runStart == 0) {
      if (pos != 0) continue;
      start = 0;
    } else {
      if (runStart - 1 < pos) continue;
      start = runStart - 1;
    }
    if (!sensitiveName(sensitiveKey, latin1, name)) continue;
    size_t i = c + 1;
    while (i < n && blank(t[i])) ++i;
    size_t r = 0;
    while (i + r < n && t[i + r] == '\\') ++r;
    if (r != q || i + r >= n || t[i + r] != '"') continue;
    const int d = depthOf(q);
    const size_t v = i + r + 1;
    size_t j = v;
    bool found = false;
    size_t valueEnd = 0, end = 0;
    while (j < n) {
      if (t[j] == '"') break;  // a quote of the outermost string
      if (t[j] != '\\') {
        ++j;
        continue;
      }
      size_t run = 0;
      while (j + run < n && t[j + run] == '\\') ++run;
      const size_t after = j + run;
      if (after >= n) break;
      if (t[after] != '"') {
        j = after + 1;
        continue;
      }
      const int at = depthOf(run);
      if (at > d) {
        j = after + 1;
        continue;
      }
      if (at == d) {
        valueEnd = after - q;
        end = after + 1;
        found = true;
      }
      break;
    }
    if (!found) continue;
    g[0] = piece(t, start, end);
    g[1] = piece(t, start, v);
    g[2] = piece(t, v, valueEnd);
    g[3] = piece(t, valueEnd, end);
    depth = d;
    return true;
  }
  return false;
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at `i`; -1 when there is none.
long unit(std::string_view s, size_t i) {
  if (i > s.size() || s.size() - i < 6 || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long u = 0;
  for (size_t k = 2; k < 6; ++k) {
    int h = hexDigit(s[i + k]);
    if (h < 0) return -1;
    u = u * 16 + h;
  }
  return u;
}

}  // namespace

std::string jsonUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out.push_back(s[i++]);
      continue;
    }
    char c = s[i + 1];
    const char* simple = nullptr;
    switch (c) {
      case '"': simple = "\""; break;
      case '\\': simple = "\\"; break;
      case '/': simple = "/"; break;
      case 'b': simple = "\b"; break;
      case 'f': simple = "\f"; break;
      case 'n': simple = "\n"; break;
      case 'r': simple = "\r"; break;
      case 't': simple = "\t"; break;
      default: break;
    }
    if (simple != nullptr) {
      out.append(simple);
      i += 2;
      continue;
    }
    long u = unit(s, i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      long low = unit(s, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        base::utf8::append(out, static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
        i += 12;
        continue;
      }
    } else if (u >= 0 && !(u >= 0xDC00 && u <= 0xDFFF)) {
      base::utf8::append(out, static_cast<char32_t>(u));
      i += 6;
      continue;
    }
    // An escape that does not read stays as written.
    out.push_back(s[i++]);
  }
  return out;
}

}  // namespace pelwin::exporter::redaction
