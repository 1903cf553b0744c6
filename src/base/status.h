// The standard reason phrases of HTTP status codes ("Found" for 302), as
// servers send them and HAR files record them.
#pragma once

#include <string_view>

namespace pelwin::base {

// Empty for a code without a standard phrase.
std::string_view statusText(int code);

}  // namespace pelwin::base
