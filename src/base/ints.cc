#include "base/ints.h"

#include "base/quote.h"

namespace pelwin::base {
namespace {

Error numError(std::string_view fn, std::string_view s, std::string_view what) {
  return Error(fmt::format("strconv.{}: parsing {}: {}", fn, quote(s), what));
}

Result<int64_t> parseSigned(std::string_view fn, std::string_view s, int bits) {
  if (s.empty()) return base::fail(numError(fn, s, "invalid syntax"));
  std::string_view digits = s;
  bool neg = false;
  if (digits[0] == '+' || digits[0] == '-') {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return base::fail(numError(fn, s, "invalid syntax"));
  const uint64_t cutoff = uint64_t{1} << (bits - 1);  // |min| of the range
  uint64_t v = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return base::fail(numError(fn, s, "invalid syntax"));
    if (overflow) continue;
    if (v > cutoff / 10) {
      overflow = true;
      continue;
    }
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > cutoff) overflow = true;
  }
  if (overflow || (!neg && v >= cutoff)) return base::fail(numError(fn, s, "value out of range"));
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

}  // namespace

Result<int64_t> parseInt(std::string_view s, int bits) { return parseSigned("ParseInt", s, bits); }

Result<int64_t> atoi(std::string_view s) { return parseSigned("Atoi", s, 64); }

Result<uint64_t> parseUint(std::string_view s, int bits) {
  if (s.empty()) return base::fail(numError("ParseUint", s, "invalid syntax"));
  const uint64_t max = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return base::fail(numError("ParseUint", s, "invalid syntax"));
    if (overflow) continue;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (max - d) / 10) {
      overflow = true;
      continue;
    }
    v = v * 10 + d;
  }
  if (overflow) return base::fail(numError("ParseUint", s, "value out of range"));
  return v;
}

}  // namespace pelwin::base
