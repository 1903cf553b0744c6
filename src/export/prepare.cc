#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "base/os.h"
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

// What the private store made of the flows. The store itself is gone by
// then: its indexes, sessions and rule states are as large as the records
// they point at, and a redacted export need not keep them while it makes
// its copies.
struct Diagnosed {
  std::vector<capture::FlowPtr> flows;  // in store order
  std::vector<diag::Issue> issues;      // in snapshot order
  std::vector<store::SessionInfo> sessions;
};

// The rules run on the records as captured, also for a redacted export:
// redaction changes lengths and values that the rules read (a body shorter
// than its Content-Length, a session cookie without its route), and the
// reader of an export must see the findings of the capture. The texts of
// the findings are redacted afterwards with the flows' key.
//
// `add` hands every record to the store.
template <class AddAll>
Diagnosed diagnose(size_t count, AddAll&& add) {
  rules::RegisterAll();
  Diagnosed d;
  {
    // One more than the flows, so that none is evicted.
    store::Store st(count < INT_MAX - 1 ? static_cast<int>(count) + 1 : INT_MAX);
    add(st);
    store::SnapshotData snap = st.Snapshot();
    d.flows = snap.Flows.vector();
    d.issues = snap.Issues.vector();
    d.sessions = snap.Sessions.vector();
  }
  return d;
}

}  // namespace

struct Preparation {
  static Prepared of(Diagnosed d, bool redact);
};

Prepared Preparation::of(Diagnosed d, bool redact) {
  Prepared p;
  p.Redacted = redact;
  if (!redact) {
    p.Flows = std::move(d.flows);
    p.Issues = std::move(d.issues);
  } else {
    Redactor r = NewRedactor();
    r.keepLedger();
    r.keepKnown();
    std::vector<std::shared_ptr<capture::Flow>> copies;
    copies.reserve(d.flows.size());
    for (capture::FlowPtr& f : d.flows) {
      copies.push_back(std::make_shared<capture::Flow>(r.Flow(*f)));
      // A record that only this export held goes as soon as its copy is
      // made, so that the records and their copies never all exist at once.
      f.reset();
    }
    p.Issues.reserve(d.issues.size());
    for (const diag::Issue& i : d.issues) p.Issues.push_back(r.issue(i));
    // Only now is every value known that the redaction masked somewhere;
    // each is masked wherever else it stands.
    r.sealKnown();
    p.Flows.reserve(copies.size());
    for (std::shared_ptr<capture::Flow>& f : copies) {
      r.settle(*f);
      p.Flows.push_back(std::move(f));
    }
    for (diag::Issue& i : p.Issues) r.settle(i);
    std::stable_sort(p.Issues.begin(), p.Issues.end(), before);
  }

  // The sessions name their flows by number. The store keeps the flows in
  // the order given with distinct numbers, mostly ascending, so a sorted
  // list of numbers finds them without a node per flow.
  std::vector<std::pair<int64_t, size_t>> byID;
  byID.reserve(p.Flows.size());
  for (size_t k = 0; k < p.Flows.size(); ++k) byID.emplace_back(p.Flows[k]->ID, k);
  if (!std::is_sorted(byID.begin(), byID.end())) std::sort(byID.begin(), byID.end());
  for (const store::SessionInfo& info : d.sessions) {
    Session s{.ID = info.ID, .Hosts = info.Hosts};
    for (int64_t id : info.Flows) {
      auto it = std::lower_bound(byID.begin(), byID.end(), std::pair<int64_t, size_t>(id, 0));
      if (it != byID.end() && it->first == id) s.Flows.push_back(p.Flows[it->second]);
    }
    p.Sessions.push_back(std::move(s));
  }
  return p;
}

Prepared Prepare(std::span<const capture::FlowPtr> flows, bool redact) {
  Diagnosed d = diagnose(flows.size(), [&](store::Store& st) {
    // The store renumbers a record whose number it already holds, in place;
    // such a record is handed over as a copy so that the caller's stays as
    // it was. Every other record goes in itself and is never written to.
    std::unordered_set<int64_t> held;
    held.reserve(flows.size());
    for (const capture::FlowPtr& f : flows) {
      if (!f) continue;
      if (held.insert(f->ID).second) {
        st.Add(std::const_pointer_cast<capture::Flow>(f));
      } else {
        auto copy = std::make_shared<capture::Flow>(*f);
        st.Add(copy);
        held.insert(copy->ID);
      }
    }
  });
  return Preparation::of(std::move(d), redact);
}

Prepared PrepareOwned(std::vector<std::shared_ptr<capture::Flow>> flows, bool redact) {
  Diagnosed d = diagnose(flows.size(), [&](store::Store& st) {
    // Nobody else holds these records: the store may renumber them as
    // they are, and from here on it holds them alone.
    st.Add(flows);
    flows = {};
  });
  return Preparation::of(std::move(d), redact);
}

base::Result<Prepared> PrepareRead(const std::function<base::Result<void>(const Feed&)>& read, bool redact) {
  using Batch = std::vector<std::shared_ptr<capture::Flow>>;
  struct Handoff {
    std::mutex mu;
    std::condition_variable ready;
    std::deque<std::pair<Batch, bool>> batches;
    bool done = false, failed = false;
  } h;
  // The store works on a thread of its own while this one reads: its
  // indexes and rule states then live apart from the records, and they go
  // back to the system as a whole when the store is let go, instead of
  // leaving holes between the records and their redacted copies.
  Diagnosed d;
  std::thread diagnosis([&] {
    d = diagnose(INT_MAX, [&](store::Store& st) {
      for (;;) {
        std::deque<std::pair<Batch, bool>> got;
        bool done = false;
        {
          std::unique_lock lock(h.mu);
          h.ready.wait(lock, [&] { return h.done || !h.batches.empty(); });
          // Nothing that a failed read handed over is worth diagnosing.
          if (h.failed) return;
          got.swap(h.batches);
          done = h.done;
        }
        for (auto& [batch, restart] : got) {
          if (restart) st.Clear();
          // From here on the store holds these records alone.
          st.Add(batch);
          batch = {};
        }
        if (done) return;
      }
    });
    // The records are this export's alone, and what the rules worked out
    // from them is not read again: it goes now, with the store's own
    // memory, before the copies and the writing need room.
    for (const capture::FlowPtr& f : d.flows) std::const_pointer_cast<capture::Flow>(f)->facts.release();
    base::releaseFreeMemory();
  });
  base::Result<void> r = read([&](Batch batch, bool restart) {
    {
      std::lock_guard lock(h.mu);
      h.batches.emplace_back(std::move(batch), restart);
    }
    h.ready.notify_one();
  });
  {
    std::lock_guard lock(h.mu);
    h.done = true;
    h.failed = !r;
    if (h.failed) h.batches.clear();
  }
  h.ready.notify_one();
  // The document read is gone: its pages would sit unused beside the
  // store's until the copies take them.
  base::releaseFreeMemory();
  diagnosis.join();
  if (!r) return base::fail(std::move(r.error()));
  return Preparation::of(std::move(d), redact);
}

}  // namespace pelwin::exporter
