// Error texts of the URL and address parsers quote their input the way the
// reference platform's %q does, so that a message reads the same whether it
// came from us or from it.
#pragma once

#include <string>
#include <string_view>

namespace pelwin::base::detail {

// `s` in double quotes with Go-style escapes: \" \\ \a \b \f \n \r \t \v,
// other control bytes and invalid UTF-8 bytes as \xHH, unprintable code
// points as \uHHHH or \UHHHHHHHH.
std::string quote(std::string_view s);

}  // namespace pelwin::base::detail
