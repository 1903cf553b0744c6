// The texts of the breakpoint windows: a paused message's window title and
// info line, and a breakpoint's row in the manager.
#pragma once

#include <string>

#include "bp/bp.h"

namespace pelwin::ui {

// "Pelwin — breakpoint: request GET /path @host", with " → 404" for a
// paused response.
std::string hitTitle(const bp::Hit& hit);
// "response · GET host/path → 404".
std::string hitInfoText(const bp::Hit& hit);
// Kind, host, path and method two blanks apart, "*" for an empty one.
std::string bpRowText(const bp::Breakpoint& b);

}  // namespace pelwin::ui
