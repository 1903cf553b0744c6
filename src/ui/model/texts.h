// Counts and sizes as the status bar and the inspector write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelwin::ui {

// "1 flow", "0 flows", "3 hosts": the word gets an "s" unless n is 1.
std::string plural(int64_t n, std::string_view word);

// "1023 B", "1.5 KB", "5120.0 MB": one decimal, nothing above megabytes.
std::string humanBytes(int64_t n);

}  // namespace pelwin::ui
