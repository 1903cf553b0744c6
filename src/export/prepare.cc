#include <climits>
#include <unordered_map>
#include <unordered_set>

#include "export/export.h"
#include "rules/rules.h"
#include "store/store.h"

namespace pelwin::exporter {

Prepared Prepare(std::span<const capture::FlowPtr> flows, bool redact) {
  rules::RegisterAll();
  // One more than the flows, so that none is evicted.
  store::Store st(flows.size() < INT_MAX ? static_cast<int>(flows.size()) + 1 : INT_MAX);
  if (redact) {
    Redactor r = NewRedactor();
    for (std::shared_ptr<capture::Flow>& f : r.Flows(flows)) st.Add(std::move(f));
  } else {
    // The store renumbers a record whose number it already holds, in place;
    // such a record is handed over as a copy so that the caller's stays as
    // it was. Every other record goes in itself and is never written to.
    std::unordered_set<int64_t> held;
    for (const capture::FlowPtr& f : flows) {
      if (!f) continue;
      if (!held.contains(f->ID)) {
        held.insert(f->ID);
        st.Add(std::const_pointer_cast<capture::Flow>(f));
      } else {
        auto copy = std::make_shared<capture::Flow>(*f);
        st.Add(copy);
        held.insert(copy->ID);
      }
    }
  }

  store::SnapshotData snap = st.Snapshot();
  std::unordered_map<int64_t, capture::FlowPtr> byID;
  for (const capture::FlowPtr& f : snap.Flows) byID.emplace(f->ID, f);

  Prepared p;
  for (store::SessionInfo& info : st.SnapshotSessions()) {
    Session s{.ID = std::move(info.ID), .Hosts = std::move(info.Hosts)};
    for (int64_t id : info.Flows) {
      if (auto it = byID.find(id); it != byID.end()) s.Flows.push_back(it->second);
    }
    p.Sessions.push_back(std::move(s));
  }
  p.Flows = std::move(snap.Flows);
  p.Issues = std::move(snap.Issues);
  p.Redacted = redact;
  return p;
}

}  // namespace pelwin::exporter
