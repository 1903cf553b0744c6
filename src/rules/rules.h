// Every rule of the program, registered once in its fixed order: the
// general rules first, then the single-sign-on profile's. The entry point
// and tests call it before any store is made.
#pragma once

namespace pelwin::rules {

void RegisterAll();

}  // namespace pelwin::rules
