// The plain-text issue report the command line prints: a heading, then one
// block per issue code, worst first.
#pragma once

#include <iterator>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "diag/diag.h"

namespace pelwin::report {

namespace detail {
std::string render(std::span<const diag::Issue* const> issues);
}  // namespace detail

std::string Render(std::span<const diag::Issue> issues);

// Any other list of issues, such as a store snapshot's.
template <std::ranges::forward_range Issues>
  requires std::is_same_v<std::ranges::range_value_t<Issues>, diag::Issue>
std::string Render(const Issues& issues) {
  std::vector<const diag::Issue*> all;
  for (const diag::Issue& i : issues) all.push_back(&i);
  return detail::render(all);
}

}  // namespace pelwin::report
