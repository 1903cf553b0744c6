#include "base/duration.h"

#include <cstdint>
#include <limits>

namespace pelwin::base {
namespace {

// Writes the fraction v/10^prec into buf ending at w, without trailing zeros
// and without the point when the fraction is zero; returns the new start and
// v/10^prec.
size_t fmtFrac(char* buf, size_t w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t fmtInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string formatDuration(Duration d) {
  char buf[32];
  size_t w = sizeof buf;
  int64_t n = d.count();
  uint64_t u = static_cast<uint64_t>(n);
  bool neg = n < 0;
  if (neg) u = -u;
  if (u < 1'000'000'000ULL) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      buf[--w] = '0';
      return std::string(buf + w, sizeof buf - w);
    } else if (u < 1'000ULL) {
      buf[--w] = 'n';
    } else if (u < 1'000'000ULL) {
      prec = 3;
      buf[--w] = '\xb5';  // U+00B5 in UTF-8
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

Duration roundDuration(Duration d, Duration m) {
  const int64_t dv = d.count(), mv = m.count();
  if (mv <= 0) return d;
  auto lessThanHalf = [](int64_t x, int64_t y) {
    return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
  };
  int64_t r = dv % mv;
  if (dv < 0) {
    r = -r;
    if (lessThanHalf(r, mv)) return Duration(dv + r);
    int64_t d1;
    if (!__builtin_sub_overflow(dv, mv - r, &d1) && d1 < dv) return Duration(d1);
    return Duration(std::numeric_limits<int64_t>::min());
  }
  if (lessThanHalf(r, mv)) return Duration(dv - r);
  int64_t d1;
  if (!__builtin_add_overflow(dv, mv - r, &d1) && d1 > dv) return Duration(d1);
  return Duration(std::numeric_limits<int64_t>::max());
}

}  // namespace pelwin::base
