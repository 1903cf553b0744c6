// Letter case and white space by the Unicode rules that browsers' and
// servers' texts need: lower-casing a header value or comparing two host
// names without regard to case treats "K" (Kelvin sign) like "k", and
// trimming removes every Unicode space, not only ASCII ones.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelwin::base {

char32_t toLowerRune(char32_t r);
char32_t toUpperRune(char32_t r);
bool isSpaceRune(char32_t r);

// Each code point mapped by its simple case mapping. Text with any byte
// outside ASCII is rebuilt, and invalid UTF-8 bytes then become U+FFFD.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// ASCII letters only; every other byte unchanged.
std::string asciiLower(std::string_view s);

// ASCII letters lower-cased, or nothing when a byte is not printable
// ASCII: the reading cookie names, attributes and jar hosts get.
std::optional<std::string> printableASCIILower(std::string_view s);

// Equal under simple Unicode case folding.
bool equalFold(std::string_view a, std::string_view b);

// `s` without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);
// The words of `s` between runs of Unicode white space; none for a blank
// text. An invalid UTF-8 byte is part of a word.
std::vector<std::string_view> fields(std::string_view s);

// `s` without leading and trailing bytes that appear in `cut`.
std::string_view trim(std::string_view s, std::string_view cut);

}  // namespace pelwin::base
