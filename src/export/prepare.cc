#include <algorithm>
#include <climits>
#include <unordered_map>
#include <unordered_set>

#include "export/export.h"
#include "rules/rules.h"
#include "store/store.h"

namespace pelwin::exporter {
namespace {

// The store's order of issues, for the redacted list, whose keys may have
// changed.
bool before(const diag::Issue& a, const diag::Issue& b) {
  if (a.Severity != b.Severity) return a.Severity > b.Severity;
  if (a.FlowID != b.FlowID) return a.FlowID < b.FlowID;
  if (int c = a.Code.compare(b.Code); c != 0) return c < 0;
  if (int c = a.SessionID.compare(b.SessionID); c != 0) return c < 0;
  return a.Key < b.Key;
}

}  // namespace

Prepared Prepare(std::span<const capture::FlowPtr> flows, bool redact) {
  rules::RegisterAll();
  // One more than the flows, so that none is evicted.
  store::Store st(flows.size() < INT_MAX ? static_cast<int>(flows.size()) + 1 : INT_MAX);
  // The rules run on the records as captured, also for a redacted export:
  // redaction changes lengths and values that the rules read (a body
  // shorter than its Content-Length, a session cookie without its route),
  // and the reader of an export must see the findings of the capture. The
  // texts of the findings are redacted below with the flows' key.
  //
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

  store::SnapshotData snap = st.Snapshot();
  Prepared p;
  p.Redacted = redact;
  std::unordered_map<int64_t, capture::FlowPtr> byID;
  if (!redact) {
    p.Flows = snap.Flows.vector();
    p.Issues = snap.Issues.vector();
  } else {
    Redactor r = NewRedactor();
    r.keepLedger();
    p.Flows.reserve(snap.Flows.size());
    for (const capture::FlowPtr& f : snap.Flows) p.Flows.push_back(std::make_shared<const capture::Flow>(r.Flow(*f)));
    p.Issues.reserve(snap.Issues.size());
    for (const diag::Issue& i : snap.Issues) p.Issues.push_back(r.issue(i));
    std::stable_sort(p.Issues.begin(), p.Issues.end(), before);
  }
  for (const capture::FlowPtr& f : p.Flows) byID.emplace(f->ID, f);

  for (const store::SessionInfo& info : snap.Sessions) {
    Session s{.ID = info.ID, .Hosts = info.Hosts};
    for (int64_t id : info.Flows) {
      if (auto it = byID.find(id); it != byID.end()) s.Flows.push_back(it->second);
    }
    p.Sessions.push_back(std::move(s));
  }
  return p;
}

}  // namespace pelwin::exporter
