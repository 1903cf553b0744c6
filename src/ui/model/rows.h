// The flow list's rows as plain values, the stepping between flow rows, and
// the short texts of a flow row's cells.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/time.h"
#include "profile/platform/platform.h"

namespace pelwin::ui {

// What a list row shows.
enum rowKind : int {
  rowFlow = 0,
  rowSession = 1,  // a client session's header
  rowCASStep = 2,  // one step of a session's CAS login timeline
};

struct listRow {
  rowKind kind = rowFlow;
  int64_t flowID = 0;       // flow rows only
  std::string sessionID;    // session and CAS-step rows
  platform::CASStep step;   // CAS-step rows

  bool operator==(const listRow&) const = default;
};

// The index of the first flow row showing `flowID`, or −1.
int flowRowIdx(std::span<const listRow> rows, int64_t flowID);

// The flow row to move to from `current` in `direction` (> 0 down, else
// up), skipping the other kinds. From a row that is no flow row (or from
// −1) down goes to the first flow row and up to the last; at either end
// the current index comes back, which callers take as the end. −1 when
// there is no flow row at all.
int stepFlowRow(std::span<const listRow> rows, int current, int direction);

// The VERB cell: DEL, CONN and OPT for the long standard methods; others
// as given when they have at most five characters, else cut to five.
std::string shortMethod(std::string_view method);

// The TIME cell and the inspector's durations: "—" for none, whole
// milliseconds below a second, "1.23s" below a minute, "1m31s" above.
std::string fmtDur(base::Duration d);

// A session host without its scheme ("https://a.example" shows as
// "a.example").
std::string_view displayHost(std::string_view host);

}  // namespace pelwin::ui
