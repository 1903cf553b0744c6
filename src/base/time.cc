#include "base/time.h"

#include <ctime>
#include <limits>

#include "base/os.h"

namespace pelwin::base {
namespace {

constexpr int64_t kNanos = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// algorithm); valid far beyond the years any capture carries.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDays[month - 1];
}

// The time package's own quoting for parse errors: every byte that is a
// control or not ASCII as \xHH, quote and backslash escaped.
std::string timeQuote(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < 0x20) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += ch;
    }
  }
  out += '"';
  return out;
}

bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Go's getnum: one or two digits, exactly two when `fixed`.
bool getnum(std::string_view& s, bool fixed, int& out) {
  if (!isDigit(s, 0)) return false;
  if (!isDigit(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// Go's appendInt: a minus sign, then at least `width` digits.
void appendInt(std::string& out, int64_t x, int width) {
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) {
    out += '-';
    u = 0 - u;
  }
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

void appendClock(std::string& out, const Civil& c) {
  appendInt(out, c.hour, 2);
  out += ':';
  appendInt(out, c.minute, 2);
  out += ':';
  appendInt(out, c.second, 2);
}

std::string rfc3339(const Time& t, bool nanos) {
  Civil c = civil(t);
  std::string out;
  out.reserve(40);
  appendInt(out, c.year, 4);
  out += '-';
  appendInt(out, c.month, 2);
  out += '-';
  appendInt(out, c.day, 2);
  out += 'T';
  appendClock(out, c);
  if (nanos && c.nanos != 0) {
    char frac[10];
    int32_t n = c.nanos;
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    int len = 9;
    while (frac[len - 1] == '0') --len;
    out += '.';
    out.append(frac, static_cast<size_t>(len));
  }
  int32_t offset = t.offset();
  if (offset == 0) {
    out += 'Z';
    return out;
  }
  // Seconds of an offset are dropped, as Go does: minutes toward zero.
  int32_t zone = offset / 60;
  if (zone < 0) {
    out += '-';
    zone = -zone;
  } else {
    out += '+';
  }
  appendInt(out, zone / 60, 2);
  out += ':';
  appendInt(out, zone % 60, 2);
  return out;
}

}  // namespace

// Follows the general layout parser of Go's time.Parse for the RFC 3339
// layout element by element, so that what it accepts (a one-digit hour, a
// comma before the fraction, offsets up to 24:60) and the error it gives
// for the first element that fails are Go's.
Result<Time> parseRFC3339(std::string_view value) {
  std::string_view v = value;
  auto cannot = [&](std::string_view layoutElem, std::string_view valueElem) {
    return fail("parsing time " + timeQuote(value) + " as " + timeQuote(kRFC3339) + ": cannot parse " +
                timeQuote(valueElem) + " as " + timeQuote(layoutElem));
  };
  auto outOfRange = [&](std::string_view what) {
    return fail("parsing time " + timeQuote(value) + ": " + std::string(what) + " out of range");
  };
  auto literal = [&](char c) {
    if (v.empty() || v[0] != c) return false;
    v.remove_prefix(1);
    return true;
  };

  if (v.size() < 4 || !isDigit(v, 0)) return cannot("2006", v);
  for (size_t i = 1; i < 4; ++i) {
    if (!isDigit(v, i)) return cannot("2006", v);
  }
  int64_t year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
  v.remove_prefix(4);

  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t nsec = 0;
  std::string_view hold;
  if (!literal('-')) return cannot("-", v);
  hold = v;
  if (!getnum(v, true, month)) return cannot("01", hold);
  if (month < 1 || month > 12) return outOfRange("month");
  if (!literal('-')) return cannot("-", v);
  hold = v;
  if (!getnum(v, true, day)) return cannot("02", hold);
  if (!literal('T')) return cannot("T", v);
  hold = v;
  if (!getnum(v, false, hour)) return cannot("15", hold);
  if (hour >= 24) return outOfRange("hour");
  if (!literal(':')) return cannot(":", v);
  hold = v;
  if (!getnum(v, true, minute)) return cannot("04", hold);
  if (minute >= 60) return outOfRange("minute");
  if (!literal(':')) return cannot(":", v);
  hold = v;
  if (!getnum(v, true, second)) return cannot("05", hold);
  if (second >= 60) return outOfRange("second");
  // A fraction of any length after the seconds, cut to nanoseconds.
  if (v.size() >= 2 && (v[0] == '.' || v[0] == ',') && isDigit(v, 1)) {
    size_t n = 2;
    while (isDigit(v, n)) ++n;
    for (size_t i = 1; i < 10; ++i) nsec = nsec * 10 + (i < n ? v[i] - '0' : 0);
    v.remove_prefix(n);
  }

  int32_t offset = 0;
  hold = v;
  if (!v.empty() && v[0] == 'Z') {
    v.remove_prefix(1);
  } else {
    if (v.size() < 6 || v[3] != ':') return cannot("Z07:00", hold);
    char sign = v[0];
    std::string_view hh = v.substr(1, 2), mm = v.substr(4, 2);
    v.remove_prefix(6);
    int hr = 0, mi = 0;
    bool ok = getnum(hh, true, hr) && getnum(mm, true, mi);
    // Go lets 24 hours and 60 minutes through: people write them.
    if (mi > 60) return outOfRange("time zone offset minute");
    if (hr > 24) return outOfRange("time zone offset hour");
    if (!ok || (sign != '+' && sign != '-')) return cannot("Z07:00", hold);
    offset = (hr * 60 + mi) * 60;
    if (sign == '-') offset = -offset;
  }
  if (!v.empty()) return fail("parsing time " + timeQuote(value) + ": extra text: " + timeQuote(v));
  if (day < 1 || day > daysIn(month, year)) return fail("parsing time " + timeQuote(value) + ": day out of range");
  return fromCivil(year, month, day, hour, minute, second, nsec, offset);
}

std::string formatRFC3339Nano(const Time& t) { return rfc3339(t, true); }

std::string formatRFC3339(const Time& t) { return rfc3339(t, false); }

std::string formatHTTPDate(const Time& t) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Civil c = civil(t.withOffset(0));
  std::string out;
  out.reserve(32);
  out += kDays[c.weekday];
  out += ", ";
  appendInt(out, c.day, 2);
  out += ' ';
  out += kMonths[c.month - 1];
  out += ' ';
  appendInt(out, c.year, 4);
  out += ' ';
  appendClock(out, c);
  out += " GMT";
  return out;
}

Time Time::now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return fromUnix(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec), localOffset(ts.tv_sec));
}

int64_t Time::unixNano() const {
  constexpr int64_t maxSec = std::numeric_limits<int64_t>::max() / kNanos;
  if (sec_ > maxSec) return std::numeric_limits<int64_t>::max();
  if (sec_ < -maxSec - 1) return std::numeric_limits<int64_t>::min();
  int64_t base = sec_ * kNanos;
  int64_t r;
  if (__builtin_add_overflow(base, static_cast<int64_t>(nsec_), &r)) return std::numeric_limits<int64_t>::max();
  return r;
}

Time Time::add(Duration d) const {
  int64_t ns = d.count();
  int64_t sec = sec_ + ns / kNanos;
  int64_t n = nsec_ + ns % kNanos;
  if (n >= kNanos) {
    n -= kNanos;
    ++sec;
  } else if (n < 0) {
    n += kNanos;
    --sec;
  }
  Time t = *this;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(n);
  return t;
}

Duration Time::sub(const Time& o) const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t ds = sec_ - o.sec_;
  int64_t dn = static_cast<int64_t>(nsec_) - o.nsec_;
  int64_t r;
  if (__builtin_mul_overflow(ds, kNanos, &r) || __builtin_add_overflow(r, dn, &r)) {
    return Duration(ds > 0 ? kMax : kMin);
  }
  return Duration(r);
}

Civil civil(const Time& t) {
  int64_t local = t.unix() + t.offset();
  int64_t days = floorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  Civil c{};
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanos = t.nanos();
  int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  c.weekday = static_cast<int>(wd < 0 ? wd + 7 : wd);
  c.yday = static_cast<int>(days - daysFromCivil(c.year, 1, 1) + 1);
  return c;
}

Time fromCivil(int64_t year, int month, int day, int hour, int minute, int second, int32_t nanos,
               int32_t offset) {
  // Normalise the month first; days, hours and the rest carry through the
  // day count and the seconds.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  year += floorDiv(m0, 12);
  m0 -= floorDiv(m0, 12) * 12;
  int64_t days = daysFromCivil(year, static_cast<int>(m0 + 1), 1) + (day - 1);
  int64_t secs = days * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second;
  return Time::fromUnix(secs - offset, 0, offset).add(Duration(nanos));
}

}  // namespace pelwin::base
