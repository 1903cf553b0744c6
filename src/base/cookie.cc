#include "base/strings.h"
#include "base/cookie.h"

#include <array>
#include <limits>
#include <optional>

namespace pelwin::base {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits at every ';', keeping empty parts, as strings.Split does.
std::vector<std::string_view> splitSemicolons(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t i = s.find(';');
    if (i == std::string_view::npos) {
      parts.push_back(s);
      return parts;
    }
    parts.push_back(s.substr(0, i));
    s.remove_prefix(i + 1);
  }
}

struct Cut {
  std::string_view before, after;
  bool found;
};
Cut cut(std::string_view s, char sep) {
  size_t i = s.find(sep);
  if (i == std::string_view::npos) return {s, {}, false};
  return {s.substr(0, i), s.substr(i + 1), true};
}

bool isTokenByte(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool validName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!isTokenByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool validValueByte(unsigned char b) { return b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\'; }

struct Value {
  std::string_view text;
  bool quoted;
};
// A cookie value or attribute value; only a cookie value may be quoted.
std::optional<Value> parseValue(std::string_view raw, bool allow_quotes) {
  bool quoted = false;
  if (allow_quotes && raw.size() > 1 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
    quoted = true;
  }
  for (char c : raw) {
    if (!validValueByte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return Value{raw, quoted};
}

// strconv.Atoi: an optional sign, then decimal digits only, within 64 bits.
std::optional<int64_t> atoi64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (neg) return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

// --- Expires dates ---------------------------------------------------------
//
// A small rendition of Go's time.Parse for the two layouts servers use,
// "Mon, 02 Jan 2006 15:04:05 MST" and "Mon, 02-Jan-2006 15:04:05 MST",
// with its quirks: names match in any letter case, the weekday is checked
// for form only, a space in the layout matches a run of spaces, a fraction
// after the seconds is accepted, and a zone abbreviation other than UTC
// leaves the clock reading as if it were UTC.

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

std::string_view cutSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// Matches a literal part of the layout; a space there eats every leading
// space of the value.
bool skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix.front() == ' ') {
      if (!value.empty() && value.front() != ' ') return false;
      prefix = cutSpaces(prefix);
      value = cutSpaces(value);
      continue;
    }
    if (value.empty() || value.front() != prefix.front()) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

bool matchFold(std::string_view s1, std::string_view s2) {
  for (size_t i = 0; i < s1.size(); ++i) {
    unsigned char c1 = static_cast<unsigned char>(s1[i]);
    unsigned char c2 = static_cast<unsigned char>(s2[i]);
    if (c1 != c2) {
      c1 |= 0x20;
      c2 |= 0x20;
      if (c1 != c2 || c1 < 'a' || c1 > 'z') return false;
    }
  }
  return true;
}

template <size_t N>
std::optional<int> lookup(const std::array<std::string_view, N>& tab, std::string_view& value) {
  for (size_t i = 0; i < N; ++i) {
    if (value.size() >= tab[i].size() && matchFold(value.substr(0, tab[i].size()), tab[i])) {
      value.remove_prefix(tab[i].size());
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// One or two digits; exactly two when `fixed`.
std::optional<int> getnum(std::string_view& s, bool fixed) {
  if (!isDigitAt(s, 0)) return std::nullopt;
  if (!isDigitAt(s, 1)) {
    if (fixed) return std::nullopt;
    int v = s[0] - '0';
    s.remove_prefix(1);
    return v;
  }
  int v = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return v;
}

// Leading decimal digits, failing beyond 2^63.
std::optional<uint64_t> leadingInt(std::string_view& s) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (x > (uint64_t{1} << 63) / 10) return std::nullopt;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > uint64_t{1} << 63) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// "+hh" or "-hh" up to 23 hours; the length taken, 0 when there is none.
size_t signedOffsetLength(std::string_view value) {
  if (value.empty() || (value[0] != '+' && value[0] != '-')) return 0;
  std::string_view rest = value.substr(1);
  auto x = leadingInt(rest);
  if (!x || rest.size() == value.size() - 1 || *x > 23) return 0;
  return value.size() - rest.size();
}

// The length of a zone abbreviation at the start of `value`, 0 when there is
// none.
size_t zoneLength(std::string_view value) {
  if (value.size() < 3) return 0;
  if (value.size() >= 4 && (value.substr(0, 4) == "ChST" || value.substr(0, 4) == "MeST")) return 4;
  if (value.substr(0, 3) == "GMT") return 3 + signedOffsetLength(value.substr(3));
  if (value[0] == '+' || value[0] == '-') return signedOffsetLength(value);
  size_t upper = 0;
  while (upper < 6 && upper < value.size() && value[upper] >= 'A' && value[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3:
      return 3;
    case 4:
      return value[3] == 'T' || value.substr(0, 4) == "WITA" ? 4 : 0;
    case 5:
      return value[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysIn(int month, int64_t year) {
  static constexpr int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kLen[month - 1];
}

std::optional<Time> parseExpires(std::string_view value, char date_sep) {
  const char sep[2] = {date_sep, '\0'};
  if (!lookup(kDays, value)) return std::nullopt;
  if (!skip(value, ", ")) return std::nullopt;
  auto day = getnum(value, true);
  if (!day || !skip(value, sep)) return std::nullopt;
  auto month = lookup(kMonths, value);
  if (!month || !skip(value, sep)) return std::nullopt;
  if (value.size() < 4 || !isDigitAt(value, 0)) return std::nullopt;
  int year = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (!isDigitAt(value, i)) return std::nullopt;
    year = year * 10 + (value[i] - '0');
  }
  value.remove_prefix(4);
  if (!skip(value, " ")) return std::nullopt;
  auto hour = getnum(value, false);
  if (!hour || *hour >= 24 || !skip(value, ":")) return std::nullopt;
  auto minute = getnum(value, true);
  if (!minute || *minute >= 60 || !skip(value, ":")) return std::nullopt;
  auto second = getnum(value, true);
  if (!second || *second >= 60) return std::nullopt;
  int32_t nanos = 0;
  if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && isDigitAt(value, 1)) {
    size_t n = 2;
    while (isDigitAt(value, n)) ++n;
    // Digits beyond the ninth are dropped.
    size_t used = n > 10 ? 10 : n;
    int64_t ns = 0;
    for (size_t i = 1; i < used; ++i) ns = ns * 10 + (value[i] - '0');
    for (size_t i = used; i < 10; ++i) ns *= 10;
    nanos = static_cast<int32_t>(ns);
    value.remove_prefix(n);
  }
  if (!skip(value, " ")) return std::nullopt;
  if (value.size() >= 3 && value.substr(0, 3) == "UTC") {
    value.remove_prefix(3);
  } else {
    size_t n = zoneLength(value);
    if (n == 0) return std::nullopt;
    value.remove_prefix(n);
  }
  if (!value.empty()) return std::nullopt;
  if (*day < 1 || *day > daysIn(*month + 1, year)) return std::nullopt;
  return fromCivil(year, *month + 1, *day, *hour, *minute, *second, nanos, 0);
}

}  // namespace

Result<Cookie> parseSetCookie(std::string_view line) {
  std::vector<std::string_view> parts = splitSemicolons(trim(line));
  if (parts.size() == 1 && parts[0].empty()) return fail("http: blank cookie");
  Cut first = cut(trim(parts[0]), '=');
  if (!first.found) return fail("http: '=' not found in cookie");
  std::string_view name = trim(first.before);
  if (!validName(name)) return fail("http: invalid cookie name");
  auto value = parseValue(first.after, true);
  if (!value) return fail("http: invalid cookie value");

  Cookie c;
  c.name = std::string(name);
  c.value = std::string(value->text);
  c.quoted = value->quoted;
  c.raw = std::string(line);
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view part = trim(parts[i]);
    if (part.empty()) continue;
    Cut av = cut(part, '=');
    auto attr = printableASCIILower(av.before);
    if (!attr) continue;
    auto parsed = parseValue(av.after, false);
    if (!parsed) {
      c.unparsed.emplace_back(part);
      continue;
    }
    std::string_view val = parsed->text;
    if (*attr == "samesite") {
      std::string lower = printableASCIILower(val).value_or("");
      c.same_site = lower == "lax"      ? SameSite::kLax
                    : lower == "strict" ? SameSite::kStrict
                    : lower == "none"   ? SameSite::kNone
                                        : SameSite::kDefault;
      continue;
    }
    if (*attr == "secure") {
      c.secure = true;
      continue;
    }
    if (*attr == "httponly") {
      c.http_only = true;
      continue;
    }
    if (*attr == "partitioned") {
      c.partitioned = true;
      continue;
    }
    if (*attr == "domain") {
      c.domain = std::string(val);
      continue;
    }
    if (*attr == "path") {
      c.path = std::string(val);
      continue;
    }
    if (*attr == "max-age") {
      // A leading zero makes the attribute unreadable, except for a value
      // that is zero anyway ("00"); a sign is allowed.
      auto secs = atoi64(val);
      if (secs && !(*secs != 0 && val[0] == '0')) {
        c.max_age = *secs <= 0 ? -1 : *secs;
        continue;
      }
    } else if (*attr == "expires") {
      c.raw_expires = std::string(val);
      auto t = parseExpires(val, ' ');
      if (!t) t = parseExpires(val, '-');
      if (t) {
        c.expires = *t;
        continue;
      }
      c.expires = Time();
    }
    c.unparsed.emplace_back(part);
  }
  return c;
}

Result<std::vector<Cookie>> parseCookieHeader(std::string_view line) {
  std::vector<std::string_view> parts = splitSemicolons(trim(line));
  if (parts.size() == 1 && parts[0].empty()) return fail("http: blank cookie");
  std::vector<Cookie> cookies;
  cookies.reserve(parts.size());
  for (std::string_view part : parts) {
    Cut nv = cut(trim(part), '=');
    if (!nv.found) return fail("http: '=' not found in cookie");
    if (!validName(nv.before)) return fail("http: invalid cookie name");
    auto value = parseValue(nv.after, true);
    if (!value) return fail("http: invalid cookie value");
    Cookie c;
    c.name = std::string(nv.before);
    c.value = std::string(value->text);
    c.quoted = value->quoted;
    cookies.push_back(std::move(c));
  }
  return cookies;
}

std::vector<Cookie> readCookies(std::string_view line) {
  std::vector<Cookie> cookies;
  for (std::string_view part : splitSemicolons(trim(line))) {
    part = trim(part);
    if (part.empty()) continue;
    Cut nv = cut(part, '=');
    std::string_view name = trim(nv.before);
    if (!validName(name)) continue;
    auto value = parseValue(nv.after, true);
    if (!value) continue;
    Cookie c;
    c.name = std::string(name);
    c.value = std::string(value->text);
    c.quoted = value->quoted;
    cookies.push_back(std::move(c));
  }
  return cookies;
}

std::string cookieString(const Cookie& c) {
  if (!validName(c.name)) return {};
  std::string value;
  value.reserve(c.value.size());
  for (char ch : c.value) {
    if (validValueByte(static_cast<unsigned char>(ch))) value.push_back(ch);
  }
  std::string out = c.name;
  out.push_back('=');
  if (!value.empty() && (c.quoted || value.find_first_of(" ,") != std::string::npos)) {
    out.append("\"").append(value).append("\"");
  } else {
    out.append(value);
  }
  return out;
}

}  // namespace pelwin::base
