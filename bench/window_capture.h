// The capture the window's benchmarks work on: a full store of 5000 flows
// from 50 clients to 200 hosts, diagnosed by the program's own rules, as
// the snapshot the window takes on every change.
#pragma once

#include <cstdint>

#include "flows.h"
#include "rules/rules.h"
#include "store/store.h"
#include "ui/model/model.h"

namespace pelwin::bench {

// The store's snapshot lists, shared and immutable, as the window takes
// them on every change.
struct Capture {
  pelwin::ui::FlowList flows;
  pelwin::diag::IssueList issues;
  pelwin::store::SessionList sessions;
};

inline const Capture& capture() {
  static const Capture c = [] {
    pelwin::rules::RegisterAll();
    pelwin::store::Store st(5000);
    for (int64_t id = 1; id <= 5000; ++id) st.Add(makeFlow(id));
    pelwin::store::SnapshotData snap = st.Snapshot();
    return Capture{std::move(snap.Flows), std::move(snap.Issues), std::move(snap.Sessions)};
  }();
  return c;
}

}  // namespace pelwin::bench
