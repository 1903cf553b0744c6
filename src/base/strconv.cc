#include "base/strconv.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "base/quote.h"
#include "base/utf8.h"

namespace pelwin::base::strconv {
namespace {

// The shortest decimal digits of |f|, Go's decimalSlice: value =
// 0.d[0]d[1]... × 10^dp, nd == 0 for zero.
struct Decimal {
  char d[32];
  int nd = 0;
  int dp = 0;
};

Decimal shortest(double a) {
  Decimal dec;
  if (a == 0) return dec;
  // The scientific form of the shortest representation carries exactly the
  // digits Go's Ryu produces; the fixed form is not used because, for large
  // values, it spells out the exact binary value instead (2^60 would come
  // out as 1152921504606846976 where Go writes 1152921504606847000).
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  const char* p = buf;
  dec.d[dec.nd++] = *p++;
  if (*p == '.') {
    for (++p; *p != 'e'; ++p) dec.d[dec.nd++] = *p;
  }
  ++p;  // 'e'
  bool neg = *p == '-';
  ++p;
  int e = 0;
  for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
  dec.dp = (neg ? -e : e) + 1;
  return dec;
}

void fmtE(std::string& out, bool neg, const Decimal& d, int prec) {
  if (neg) out.push_back('-');
  out.push_back(d.nd != 0 ? d.d[0] : '0');
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    int m = std::min(d.nd, prec + 1);
    if (i < m) {
      out.append(d.d + i, d.d + m);
      i = m;
    }
    for (; i <= prec; ++i) out.push_back('0');
  }
  out.push_back('e');
  int exp = d.nd == 0 ? 0 : d.dp - 1;
  if (exp < 0) {
    out.push_back('-');
    exp = -exp;
  } else {
    out.push_back('+');
  }
  if (exp < 10) {
    out.push_back('0');
    out.push_back(static_cast<char>('0' + exp));
  } else if (exp < 100) {
    out.push_back(static_cast<char>('0' + exp / 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  } else {
    out.push_back(static_cast<char>('0' + exp / 100));
    out.push_back(static_cast<char>('0' + exp / 10 % 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  }
}

void fmtF(std::string& out, bool neg, const Decimal& d, int prec) {
  if (neg) out.push_back('-');
  if (d.dp > 0) {
    int m = std::min(d.nd, d.dp);
    out.append(d.d, d.d + m);
    out.append(static_cast<size_t>(d.dp - m), '0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      int j = d.dp + i - 1;
      out.push_back(0 <= j && j < d.nd ? d.d[j] : '0');
    }
  }
}


std::unexpected<Error> syntaxError(std::string_view s) {
  return base::fail(Error("strconv.ParseFloat: parsing " + quote(s) + ": invalid syntax", &kSyntax));
}

char lower(char c) { return static_cast<char>(c | 0x20); }

size_t commonPrefixLenIgnoreCase(std::string_view s, std::string_view prefix) {
  size_t n = std::min(s.size(), prefix.size());
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if ('A' <= c && c <= 'Z') c = static_cast<char>(c + 'a' - 'A');
    if (c != prefix[i]) return i;
  }
  return n;
}

// Go's special(): a signed "inf"/"infinity" or an unsigned "nan", as a
// prefix of s. Returns the bytes consumed, 0 when none.
size_t special(std::string_view s, double& f) {
  if (s.empty()) return 0;
  int sign = 1;
  size_t nsign = 0;
  std::string_view t = s;
  if (t[0] == '+' || t[0] == '-') {
    if (t[0] == '-') sign = -1;
    nsign = 1;
    t.remove_prefix(1);
  } else if (t[0] == 'n' || t[0] == 'N') {
    if (commonPrefixLenIgnoreCase(t, "nan") == 3) {
      f = std::numeric_limits<double>::quiet_NaN();
      return 3;
    }
    return 0;
  } else if (t[0] != 'i' && t[0] != 'I') {
    return 0;
  }
  size_t n = commonPrefixLenIgnoreCase(t, "infinity");
  if (3 < n && n < 8) n = 3;
  if (n == 3 || n == 8) {
    f = sign * std::numeric_limits<double>::infinity();
    return nsign + n;
  }
  return 0;
}

// Go's underscoreOK: underscores only between digits or after a base prefix.
bool underscoreOK(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (('0' <= c && c <= '9') || (hex && 'a' <= lower(c) && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Go's readFloat, reduced to what we need: whether all of s is a valid
// number, the text to hand to from_chars, and the position of the point
// relative to the first significant digit (in digits for decimal, in bits
// for hexadecimal, exponent included), which tells overflow from underflow.
struct Parsed {
  bool neg = false;
  bool hex = false;
  std::string clean;  // mantissa and exponent without sign, prefix and underscores
  int64_t dp = 0;
};

bool readFloat(std::string_view s, Parsed& out) {
  size_t i = 0;
  bool underscores = false;
  if (i >= s.size()) return false;
  if (s[i] == '+') {
    ++i;
  } else if (s[i] == '-') {
    out.neg = true;
    ++i;
  }
  char expChar = 'e';
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    i += 2;
    expChar = 'p';
    out.hex = true;
  }
  bool sawdot = false, sawdigits = false;
  int64_t nd = 0, dp = 0;
  out.clean.reserve(s.size());
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (sawdot) break;
      sawdot = true;
      dp = nd;
      out.clean.push_back('.');
      continue;
    }
    bool digit = '0' <= c && c <= '9';
    if (!digit && !(out.hex && 'a' <= lower(c) && lower(c) <= 'f')) break;
    sawdigits = true;
    out.clean.push_back(c);
    if (c == '0' && nd == 0) {
      --dp;
      continue;
    }
    ++nd;
  }
  if (!sawdigits) return false;
  if (!sawdot) dp = nd;
  if (out.hex) dp *= 4;
  if (i < s.size() && lower(s[i]) == expChar) {
    out.clean.push_back(expChar);
    ++i;
    if (i >= s.size()) return false;
    int esign = 1;
    if (s[i] == '+') {
      ++i;
    } else if (s[i] == '-') {
      ++i;
      esign = -1;
      out.clean.push_back('-');
    }
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    int64_t e = 0;
    for (; i < s.size() && (('0' <= s[i] && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
        continue;
      }
      out.clean.push_back(s[i]);
      if (e < 10000) e = e * 10 + (s[i] - '0');
    }
    dp += e * esign;
  } else if (out.hex) {
    return false;  // a hexadecimal mantissa needs a 'p' exponent
  }
  if (underscores && !underscoreOK(s.substr(0, i))) return false;
  out.dp = dp;
  return i == s.size();
}

}  // namespace

void appendFloat(std::string& out, double f, char fmt) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f > 0 ? "+Inf" : "-Inf";
    return;
  }
  bool neg = std::signbit(f);
  double a = std::fabs(f);
  // Whole numbers well inside the exact range need no digit generation.
  if (fmt == 'f' && a < 9007199254740992.0 && a == std::floor(a)) {
    char buf[24];
    char* p = buf;
    if (neg) *p++ = '-';
    p = std::to_chars(p, buf + sizeof buf, static_cast<int64_t>(a)).ptr;
    out.append(buf, p);
    return;
  }
  Decimal d = shortest(a);
  switch (fmt) {
    case 'e':
      fmtE(out, neg, d, std::max(d.nd - 1, 0));
      return;
    case 'f':
      fmtF(out, neg, d, std::max(d.nd - d.dp, 0));
      return;
    default: {
      int exp = d.dp - 1;
      if (exp < -4 || exp >= 6) {
        fmtE(out, neg, d, d.nd - 1);
      } else {
        fmtF(out, neg, d, std::max(d.nd - d.dp, 0));
      }
    }
  }
}

std::string formatFloat(double f, char fmt) {
  std::string s;
  appendFloat(s, f, fmt);
  return s;
}

Result<double> parseFloat(std::string_view s) {
  // Plain decimals, the only form JSON and HAR numbers take, go straight to
  // from_chars; it rejects a leading '+', underscores and hexadecimal, which
  // take the long road.
  // ("-nan", which from_chars takes, is not a number to Go.)
  size_t lead = !s.empty() && s[0] == '-' ? 1 : 0;
  if (lead < s.size() && (('0' <= s[lead] && s[lead] <= '9') || s[lead] == '.')) {
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
  }
  double sp = 0;
  if (size_t n = special(s, sp); n != 0) {
    if (n != s.size()) return syntaxError(s);
    return sp;
  }
  Parsed p;
  if (!readFloat(s, p)) return syntaxError(s);
  double v = 0;
  auto fmt = p.hex ? std::chars_format::hex : std::chars_format::general;
  auto r = std::from_chars(p.clean.data(), p.clean.data() + p.clean.size(), v, fmt);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range both ways; only overflow is an error (Go rounds a too
    // small value to zero silently).
    if (p.dp > 0) {
      return base::fail(
          Error("strconv.ParseFloat: parsing " + quote(s) + ": value out of range", &kRange));
    }
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != p.clean.data() + p.clean.size()) {
    return syntaxError(s);
  }
  return p.neg ? -v : v;
}

}  // namespace pelwin::base::strconv
