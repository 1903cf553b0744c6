// What the fuzz harnesses share. A property that does not hold ends the run
// the way a crash does, so that libFuzzer keeps the input as a finding and
// the replay of the committed inputs fails.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"

namespace pelwin::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view a = {}, std::string_view b = {}) {
  std::fprintf(stderr, "property failed: %s\n", what);
  // Quoted and cut, so that a megabyte of input does not drown the message.
  auto show = [](std::string_view s) {
    std::string q = base::quote(s.substr(0, 4096));
    std::fprintf(stderr, "  %s%s\n", q.c_str(), s.size() > 4096 ? " (cut)" : "");
  };
  if (!a.empty()) show(a);
  if (!b.empty()) show(b);
  std::fflush(stderr);
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view a = {}, std::string_view b = {}) {
  if (!ok) fail(what, a, b);
}

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at `sep` into at most `max` pieces (the last takes the rest).
inline std::vector<std::string_view> split(std::string_view s, char sep, size_t max) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < max) {
    size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + 1);
  }
  out.push_back(s);
  return out;
}

}  // namespace pelwin::fuzz
