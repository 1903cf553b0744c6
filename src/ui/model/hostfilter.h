// The hosts panel's side of the flow filter: whether the filter text shows
// a host alone or hides it, and the filter texts of the panel's two taps.
// The panel keeps no state of its own; the filter text is the state.
#pragma once

#include <string>
#include <string_view>

namespace pelwin::ui {

// 1 when the filter holds "host:=<host>" (shown alone), 2 when it holds
// "-host:=<host>" (hidden), whichever comes first; 0 otherwise. The filter
// is compared in lower case; `host` is lower-case already.
int hostState(std::string_view filter, std::string_view host);

// A row tap: every host token goes, and unless the host was shown alone
// "host:=<host>" is added. A second tap thus shows everything again.
std::string onlyHost(std::string_view filter, std::string_view host);

// The eye: this host's tokens go, and unless it was hidden "-host:=<host>"
// is added. Tokens for other hosts stay.
std::string toggleHideHost(std::string_view filter, std::string_view host);

}  // namespace pelwin::ui
