// Decimal integers from outside text: an optional sign, ASCII digits only,
// the whole text, overflow an error. std::from_chars rejects "+" and stoi
// accepts trailing junk; neither matches what users and files write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pelwin::base {

// Parses a signed decimal integer that fits in `bits` bits (8..64).
// Errors read `strconv.ParseInt: parsing "x": invalid syntax` or
// `... value out of range`.
Result<int64_t> parseInt(std::string_view s, int bits = 64);
// Like parseInt for the platform int, with "strconv.Atoi" in its errors.
Result<int64_t> atoi(std::string_view s);
// Parses an unsigned decimal integer (no sign allowed).
Result<uint64_t> parseUint(std::string_view s, int bits = 64);

}  // namespace pelwin::base
