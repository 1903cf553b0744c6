#include "base/time.h"

#include <ctime>
#include <limits>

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

}  // namespace

Time Time::now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local;
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  return fromUnix(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec), static_cast<int32_t>(local.tm_gmtoff));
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
