// Number text as Go's strconv writes and reads it. The formats matter
// because numbers we print end up in files other tools compare byte for byte
// (HAR, settings), and because the shortest form that reads back exactly is
// not what printf or iostreams give.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace pelwin::base::strconv {

inline constexpr ErrorKind kSyntax{"invalid syntax"};
inline constexpr ErrorKind kRange{"value out of range"};

// FormatFloat(f, fmt, -1, 64): the shortest digits that read back as `f`,
// laid out as 'f' (-ddd.ddd), 'e' (-d.ddde±dd) or 'g' (the 'e' layout when
// the decimal exponent is below -4 or at least 6, else 'f'). NaN, +Inf and
// -Inf are written as such. Any other `fmt` acts as 'g'.
std::string formatFloat(double f, char fmt);
void appendFloat(std::string& out, double f, char fmt);

// ParseFloat(s, 64): decimal and hexadecimal (0x1.8p3) forms, underscores
// between digits, "inf", "infinity" and "nan" in any case. A value beyond
// the float64 range is an error of kind kRange; underflow gives zero or a
// denormal without error. Error texts are Go's:
//   strconv.ParseFloat: parsing "1e400": value out of range
Result<double> parseFloat(std::string_view s);

}  // namespace pelwin::base::strconv
