// Standard Base64 (RFC 4648 alphabet, with padding) as Go's
// base64.StdEncoding reads and writes it. Bodies that are not UTF-8 travel
// through HAR files in this form, so a decoder that accepts less or more than
// other tools would change which bodies come back as bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace pelwin::base::base64 {

// Padded, no line breaks.
std::string encode(std::string_view data);

// Rejects characters outside the alphabet, missing or misplaced padding and
// anything after the padding; line feeds and carriage returns anywhere are
// ignored. Bits left over in the last character are not checked (Go's
// non-strict mode). The error reads "illegal base64 data at input byte N".
Result<std::string> decode(std::string_view text);

}  // namespace pelwin::base::base64
