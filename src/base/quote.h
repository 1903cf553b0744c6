// Double-quoted text with backslash escapes, the form reports and issue
// details use to show header values and names unambiguously: printable
// Unicode stays as it is, everything else is escaped.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pelwin::base {

// True for letters, marks, numbers, punctuation, symbols and U+0020.
bool isPrint(char32_t r);

// `s` in double quotes: \" \\ \a \b \f \n \r \t \v, other control bytes and
// invalid UTF-8 bytes as \xHH, non-printable code points as \uHHHH or
// \UHHHHHHHH (lower-case hex).
std::string quote(std::string_view s);
void appendQuoted(std::string& out, std::string_view s);

// ["a" "b"]; [] when empty.
std::string quoteList(std::span<const std::string> items);

}  // namespace pelwin::base
