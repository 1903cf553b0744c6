// What a rule reads from one flow record, worked out once per record. A
// session rule reads a record when it joins the session, again when it
// leaves, and whenever the rule is run over the whole session (the rule
// tests, the reports' views); stored records never change, so their facts
// can be kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <utility>

#include "capture/flow.h"

namespace pelwin::diag {

// Facts by record, keyed by the record's address. An entry is trusted only
// while it belongs to the same owner: a record freed and another made at its
// address is another record. Entries of records that are gone are dropped in
// batches, whenever the memo has grown to twice what was left after the last
// sweep, so it holds about twice the records alive at most (or a small
// minimum); the entry of a live record is never dropped, so a rule may hold
// the facts of every flow of a session while it walks the session.
//
// Facts must follow from the record alone: nothing of its session (jar,
// neighbours, position) and not its number, which a store may still change
// when the record is added; rules add those at run time.
//
// Not locked: stores on different tasks run their rules at the same time, so
// keep one memo per thread.
template <class Facts>
class FlowMemo {
 public:
  // `compute(const capture::Flow&)` gives the facts of a record not seen
  // before. The reference stays valid while `f` lives.
  //
  // A pointer that owns nothing (an aliasing one, as tests make for records
  // on the stack) cannot be told from the next one at its address: its facts
  // are worked out afresh on every call, its reference lasts until the next
  // call for the same address, and its entry stays until then.
  template <class Compute>
  const Facts& get(const capture::FlowPtr& f, Compute&& compute) {
    const bool owned = !sameOwner(kNoOwner, f);
    if (auto it = entries_.find(f.get()); it != entries_.end()) {
      Entry& e = it->second;
      if (owned && sameOwner(e.owner, f)) return e.facts;
      e.owner = f;
      e.owned = owned;
      e.facts = compute(*f);
      return e.facts;
    }
    // Sweeping before the insertion never meets the new entry.
    if (entries_.size() >= sweepAt_) {
      std::erase_if(entries_, [](const auto& kv) { return kv.second.owned && kv.second.owner.expired(); });
      sweepAt_ = std::max(kMinSweep, 2 * entries_.size());
    }
    return entries_.emplace(f.get(), Entry{f, owned, compute(*f)}).first->second.facts;
  }

  size_t size() const { return entries_.size(); }

 private:
  static constexpr size_t kMinSweep = 4096;
  static inline const std::weak_ptr<const capture::Flow> kNoOwner;

  static bool sameOwner(const std::weak_ptr<const capture::Flow>& w, const capture::FlowPtr& f) {
    return !w.owner_before(f) && !f.owner_before(w);
  }

  struct Entry {
    std::weak_ptr<const capture::Flow> owner;
    bool owned;
    Facts facts;
  };
  std::unordered_map<const capture::Flow*, Entry> entries_;
  size_t sweepAt_ = kMinSweep;
};

}  // namespace pelwin::diag
