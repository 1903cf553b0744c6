// What readers work out from a record, kept with the record. A session
// rule reads a record when it joins the session, again when it leaves, and
// whenever the rule is run over the whole session (the rule tests, the
// reports' views); a stored record never changes, so its facts hold for as
// long as it lives and go with it. Kept beside the record rather than in a
// table of their own because a store at its capacity reads the facts of two
// records per add (the one that joins, the one that leaves), and a table of
// some ten thousand records costs a cold lookup for each, and a sweep for
// the dead.
//
// Facts must follow from the record alone: nothing of its session (jar,
// neighbours, position) and not its number, which a store may still change
// when the record is added; readers add those at run time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <utility>

namespace pelwin::capture {

struct Flow;

class FactCache {
 public:
  FactCache() = default;
  // A copy is another record, which its maker may still change before
  // anybody reads it: its facts start empty. A record moved from, or
  // assigned over, no longer holds what its facts describe.
  FactCache(const FactCache&) noexcept {}
  FactCache(FactCache&& from) noexcept { from.clear(); }
  FactCache& operator=(const FactCache&) noexcept {
    clear();
    return *this;
  }
  FactCache& operator=(FactCache&& from) noexcept {
    clear();
    from.clear();
    return *this;
  }
  ~FactCache() { clear(); }
  // Not part of a record's value.
  bool operator==(const FactCache&) const { return true; }

  // Lets go of the facts kept, for a holder that has the record alone and
  // will not read them again soon; they are worked out anew when asked.
  void release() noexcept { clear(); }

  // The facts of kind `Facts` of the record this cache belongs to, worked
  // out by `compute()` the first time. Several tasks may ask at once (stores
  // on different tasks share records): each gets the first facts stored.
  //
  // With `fresh`, the facts are worked out again and written over the kept
  // ones: for a record that may still change (one on the stack, behind a
  // pointer that owns nothing), so that readers see it as it is now. A
  // reference then lasts until the next such call. Such a record must be
  // its holder's alone: writing over facts that another task reads would
  // free what it reads.
  template <class Facts, class Compute>
  const Facts& get(bool fresh, Compute&& compute) const {
    std::atomic<void*>& slot = slots_[slotOf<Facts>()];
    void* p = slot.load(std::memory_order_acquire);
    if (p != nullptr) {
      if (fresh) *static_cast<Facts*>(p) = compute();
      return *static_cast<const Facts*>(p);
    }
    auto made = std::make_unique<Facts>(compute());
    if (slot.compare_exchange_strong(p, made.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
      return *made.release();
    }
    return *static_cast<const Facts*>(p);
  }

 private:
  static constexpr size_t kKinds = 8;
  using Deleter = void (*)(void*);

  // Kinds are numbered as they are first asked for, once per process.
  static size_t addKind(Deleter d) {
    static std::atomic<size_t> next{0};
    size_t k = next.fetch_add(1, std::memory_order_relaxed);
    // The readers of records are a fixed few, and each asks for its kind
    // with every record, so a kind too many stops the first store that
    // runs, in every test: raise kKinds then.
    if (k >= kKinds) std::abort();
    deleters()[k].store(d, std::memory_order_release);
    return k;
  }
  template <class Facts>
  static size_t slotOf() {
    static const size_t k = addKind(+[](void* p) { delete static_cast<Facts*>(p); });
    return k;
  }
  static std::array<std::atomic<Deleter>, kKinds>& deleters() {
    static std::array<std::atomic<Deleter>, kKinds> d{};
    return d;
  }

  void clear() noexcept {
    for (size_t k = 0; k < kKinds; ++k) {
      if (void* p = slots_[k].exchange(nullptr, std::memory_order_acq_rel)) {
        deleters()[k].load(std::memory_order_acquire)(p);
      }
    }
  }

  mutable std::array<std::atomic<void*>, kKinds> slots_{};
};

// The facts of kind `Facts` of the record, given by `compute(const Flow&)`
// the first time. The reference is valid while `f` lives.
//
// A pointer that owns nothing (an aliasing one, as tests make for records
// on the stack) points at a record its owner may still change: its facts
// are worked out afresh on every call, and its reference lasts until the
// next call for the same record. Such a pointer must not point at a record
// that anybody else reads.
template <class Facts, class Ptr, class Compute>
const Facts& factsOf(const Ptr& f, Compute&& compute) {
  const std::weak_ptr<const Flow> none;
  const bool unowned = !none.owner_before(f) && !f.owner_before(none);
  return f->facts.template get<Facts>(unowned, [&] { return compute(*f); });
}

}  // namespace pelwin::capture
