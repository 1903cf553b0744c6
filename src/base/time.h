// Wall-clock instants with the zone offset they were written or taken in.
// The offset is part of the value so that a capture started at +01:00 is
// written back at +01:00; comparisons look at the instant only.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pelwin::base {

using Duration = std::chrono::nanoseconds;

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z: "no time known".
  constexpr Time() = default;

  // Seconds and nanoseconds since 1970-01-01T00:00:00Z; offset in seconds
  // east of UTC.
  static constexpr Time fromUnix(int64_t sec, int32_t nsec, int32_t offset = 0) {
    Time t;
    t.sec_ = sec + (nsec >= 0 ? nsec / 1'000'000'000 : (nsec - 999'999'999) / 1'000'000'000);
    int32_t n = nsec % 1'000'000'000;
    if (n < 0) n += 1'000'000'000;
    t.nsec_ = n;
    t.offset_ = offset;
    return t;
  }
  static constexpr Time fromUnixNano(int64_t ns, int32_t offset = 0) {
    int64_t sec = ns / 1'000'000'000;
    int64_t n = ns % 1'000'000'000;
    if (n < 0) {
      n += 1'000'000'000;
      --sec;
    }
    return fromUnix(sec, static_cast<int32_t>(n), offset);
  }
  // Now, in the local zone.
  static Time now();

  bool isZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t unix() const { return sec_; }
  int32_t nanos() const { return nsec_; }
  int32_t offset() const { return offset_; }
  // Nanoseconds since 1970, saturated at the limits of 64 bits.
  int64_t unixNano() const;

  Time withOffset(int32_t offset) const {
    Time t = *this;
    t.offset_ = offset;
    return t;
  }
  Time add(Duration d) const;
  // this - other, saturated at the limits of 64-bit nanoseconds.
  Duration sub(const Time& other) const;

  bool operator==(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  std::strong_ordering operator<=>(const Time& o) const {
    if (auto c = sec_ <=> o.sec_; c != 0) return c;
    return nsec_ <=> o.nsec_;
  }

 private:
  static constexpr int64_t kZeroSec = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// RFC 3339 with an optional fraction of any length (truncated to
// nanoseconds); upper-case T and Z only; ranges checked.
Result<Time> parseRFC3339(std::string_view text);
// RFC 3339 with the fraction's trailing zeros trimmed and offset 0 as "Z".
std::string formatRFC3339Nano(const Time& t);
// RFC 3339 without a fraction.
std::string formatRFC3339(const Time& t);
// An HTTP date, "Mon, 02 Jan 2006 15:04:05 GMT".
std::string formatHTTPDate(const Time& t);

// The calendar fields of `t` in its own offset.
struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
  int32_t nanos;
  int weekday;  // 0 Sunday
  int yday;     // 1-based day of year
};
Civil civil(const Time& t);
// The instant of the given calendar fields at `offset` (seconds east).
// Fields out of range are normalised (month 13 is January of the next year).
Time fromCivil(int64_t year, int month, int day, int hour, int minute, int second, int32_t nanos,
               int32_t offset);

}  // namespace pelwin::base
