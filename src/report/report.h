// The plain-text issue report the command line prints: a heading, then one
// block per issue code, worst first.
#pragma once

#include <span>
#include <string>

#include "diag/diag.h"

namespace pelwin::report {

std::string Render(std::span<const diag::Issue> issues);

}  // namespace pelwin::report
