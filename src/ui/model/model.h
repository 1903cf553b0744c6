// What the window draws from: the last snapshot of the store (flows, issues,
// sessions) and the view state the user sets (filter, sort, selection,
// grouping, muted codes, expanded sessions, highlights), the status line,
// the proxy address and the capture switch.
//
// Every operation takes the model's reader/writer lock itself and lets go of
// it before returning, so none may be called from inside another; only the
// capture switch is an atomic outside the lock, because the intake task
// reads it for every recorded flow. Everything else is called on the GUI
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "capture/flow.h"
#include "diag/diag.h"
#include "store/store.h"
#include "ui/model/filter.h"
#include "ui/model/id_map.h"
#include "ui/model/release.h"
#include "base/shared_list.h"

namespace pelwin::ui {

using capture::FlowPtr;
using diag::Issue;
using store::SessionInfo;

using FlowList = store::FlowList;

// One row of the Diagnostics tab: one issue code of the snapshot.
struct IssueGroup {
  std::string Code;
  diag::Severity Severity = diag::Info;  // highest among the code's issues; 0 when muted
  int Count = 0;                         // 0 when muted
  Issue Sample;                          // the code's first issue in snapshot order, muted or not
  bool Muted = false;

  bool operator==(const IssueGroup&) const = default;
};

// One row of the Hosts tab.
struct HostSummary {
  std::string Host;  // lower-cased, with the port when the URL has one
  int Flows = 0;
  int Errors = 0;    // failed, or status 400 and above
  diag::Severity Severity = diag::Info;  // highest among its flows' unmuted issues
  bool Issues = false;                   // some flow of the host has an unmuted issue

  bool operator==(const HostSummary&) const = default;
};

// The least time a status message stays, so that it can be read under a
// busy capture.
inline constexpr std::chrono::seconds kStatusHold{5};

class Model {
 public:
  // What the status line's hold is measured by.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit Model(std::string proxyAddr);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Takes a snapshot in, keeping all view state. A snapshot that differs
  // from the one held is a change of the store, which the status message
  // does not outlive (StatusMsg). The lists are held as handed over: pass
  // the store's vectors by move (or shared) and no flow, issue or session
  // is copied.
  void ApplySnapshot(FlowList flows, diag::IssueList issues, store::SessionList sessions);
  // Mutes a code not muted yet (also one never seen), unmutes a muted one.
  void ToggleMuted(std::string_view code);

  int FlowCount() const;
  // The first flow with that number; none for 0 or when absent.
  FlowPtr Flow(int64_t id) const;
  // The flow's unmuted issues, session issues that name it included.
  std::vector<Issue> FlowIssues(int64_t id) const;
  diag::Severity MaxSeverity(int64_t id) const;
  bool HasFlowIssues(int64_t id) const;
  // Body bytes held, requests and responses.
  int64_t Bytes() const;
  std::string ProxyAddr() const;

  store::SessionList Sessions() const;
  int SessionCount() const;
  // Empty when the flow has no session.
  std::string SessionOf(int64_t id) const;
  // The flows of the session in store order; for "" the flows of none.
  std::vector<FlowPtr> SessionFlows(std::string_view sessionID) const;
  // The highest unmuted severity of the session's flows and session issues;
  // none when it has no unmuted issue.
  std::optional<diag::Severity> SessionMaxSeverity(std::string_view sessionID) const;

  // One group per code, worst first, muted codes last.
  std::vector<IssueGroup> IssueGroups() const;
  int ErrorCount() const;
  int WarnCount() const;
  // One summary per host of every flow (the filter does not apply), busiest
  // first.
  std::vector<HostSummary> Hosts() const;
  int HostCount() const;

  std::string Filter() const;
  void SetFilter(std::string text);
  int64_t Selected() const;
  void SetSelected(int64_t id);
  bool Grouped() const;
  void SetGrouped(bool on);
  bool Expanded(std::string_view sessionID) const;
  void ToggleExpanded(std::string_view sessionID);
  void EnsureExpanded(std::string_view sessionID);
  bool Highlighted(int64_t id) const;
  void SetHighlight(std::span<const int64_t> ids);
  void ClearHighlight();
  // The window's one message. It stays at least kStatusHold; after that,
  // a change of the store since it was set takes it away, as what it said
  // may no longer be so (a change during the hold takes it away as the
  // hold ends). A new message replaces it at once.
  std::string StatusMsg() const;
  void SetStatusMsg(std::string msg);
  // Takes the message away at once: an action that empties or replaces the
  // capture leaves nothing an older message could speak of.
  void ForgetStatusMsg();
  // How long until the message goes by itself, with no further change:
  // set while a change has come during its hold.
  std::optional<std::chrono::nanoseconds> StatusExpiresIn() const;
  // The clock of the hold; the steady clock unless a test sets its own.
  void SetClock(Clock now);

  bool Capturing() const { return capturing_.load(); }
  void SetCapturing(bool on) { capturing_.store(on); }

  // The flows that pass the filter, in store order. Without a filter this
  // is the snapshot's own list.
  FlowList VisibleFlows() const;
  // The place of the first flow with that number among the visible flows,
  // or -1.
  int VisibleIndex(int64_t id) const;
  // The visible flows in sort order; ties keep store order.
  FlowList ListFlows() const;
  // Their numbers, in the same order.
  std::vector<int64_t> ListIDs() const;
  // Natural direction, then the reverse, then no sort.
  void CycleSort(SortCol c);
  std::pair<SortCol, bool> Sort() const;
  // The order of two flows under the sort column in force, ascending:
  // negative, zero or positive. ListFlows orders by exactly this.
  int sortCmp(const capture::Flow& a, const capture::Flow& b) const;

 private:
  // What one flow is ordered by, for the column in force: a number, or
  // texts compared in turn (the method; the host, then the request URI).
  struct sortKey {
    int64_t num = 0;
    std::string_view first, second;
  };
  // What is derived once from a record and kept while the record is in the
  // snapshot: its texts and the number of its host.
  struct flowFacts {
    FlowPtr flow;  // the record, which also keeps its address from being reused
    // The host always; the rest only while a filter or an order reads them
    // (`texted`): under a busy capture they were a fifth of every frame.
    flowTexts texts;
    bool texted = false;
    uint32_t hostID = kNoHost;
    uint64_t pass = 0;  // the last snapshot that held it
    // Read from the record once: a pass over thousands of records would
    // otherwise touch each of them in memory at every snapshot.
    int64_t id = 0;
    int64_t bytes = 0;   // request and response bodies
    bool failed = false;  // an error, or status 400 and above
  };
  static constexpr uint32_t kNoHost = UINT32_MAX;
  // An entry of the mute split for one flow: the highest severity and the
  // flow's issues as a run of perFlowIdx_.
  struct flowIssues {
    diag::Severity maxSev = diag::Info;
    uint32_t first = 0, count = 0;
  };

  // A field of the view state under the lock.
  template <class T>
  T read(const T& field) const {
    std::shared_lock lock(mu_);
    return field;
  }
  template <class T>
  void write(T& field, T value) {
    std::unique_lock lock(mu_);
    field = std::move(value);
  }

  // All below expect mu_ held.
  // Whether the filter or the order reads the texts beyond the host.
  bool wantTexts() const { return !filter_.empty() || sortCol_ == SortResource; }
  void fillTexts();
  // The held flows replaced by `next`: from scratch, or, when `next` is the
  // held list less some of its oldest flows and with new ones after it (a
  // capture's change), by dropping and adding just those; false when it is
  // not.
  void applyFlows();
  bool shiftFlows(const FlowList& next);
  void applyFacts();
  void countHosts();
  void renumberHosts(size_t live);
  uint32_t newFacts(const FlowPtr& f);
  uint32_t hostID(const std::string& host);
  const FlowPtr& flowAt(size_t pos) const { return facts_[slotAt_[pos]].flow; }
  const flowTexts& textsAt(size_t pos) const { return facts_[slotAt_[pos]].texts; }
  const flowFacts& factsAt(size_t pos) const { return facts_[slotAt_[pos]]; }
  std::vector<uint32_t> visibleAt() const;
  // The places of ListFlows.
  std::vector<uint32_t> listPlaces() const;
  FlowList listAt(const std::vector<uint32_t>& at) const;
  void applyMute();
  bool isMuted(std::string_view code) const;
  int countSev(diag::Severity s) const;
  sortKey keyOf(const capture::Flow& f, const flowTexts& x) const;
  static int compareKeys(SortCol c, const sortKey& a, const sortKey& b);
  const SessionInfo* sessionOfLocked(int64_t id) const;
  // Whether the message has gone by the time `now`.
  bool statusGoneLocked(std::chrono::steady_clock::time_point now) const;

  mutable std::shared_mutex mu_;
  FlowList flows_;
  diag::IssueList rawIssues_;
  // The held lists' elements in order, for reading by position without
  // walking the lists' parts; the flows by their facts (flowAt).
  std::vector<const Issue*> issueAt_;
  std::vector<const SessionInfo*> sessionAt_;
  // The mute split, as places in rawIssues_: perFlow and maxSev in one map.
  IdMap<flowIssues> perFlow_;
  std::vector<uint32_t> perFlowIdx_;
  std::vector<uint32_t> sessionOnly_;
  store::SessionList sessions_;
  // Flow number to its place in sessions_.
  IdMap<uint32_t> sessionOf_;
  // Flow number to its first place in flows_, counted from the first flow
  // ever held since the last rebuild: the place now is the value less
  // base_, so that dropping the oldest flows moves no entry.
  IdMap<uint32_t> flowPos_;
  uint32_t base_ = 0;
  // No two flows of the snapshot share a number (the store's never do).
  bool uniqueIDs_ = true;
  // The facts of the records held, in slots that are reused as records
  // leave; a record's address leads to its slot.
  std::vector<flowFacts> facts_;
  std::vector<uint32_t> freeFacts_;
  // Where the records that leave are let go of.
  Releaser releaser_;
  IdMap<uint32_t> factOf_, factNext_;
  std::vector<uint32_t> slotAt_;  // place in flows_ to slot
  // Place in flows_ to the record's address and number, side by side for
  // passes that need nothing else of it (the facts are far larger).
  std::vector<const capture::Flow*> rawAt_;
  std::vector<int64_t> idAt_;
  // And its host number and failure, for the host summaries.
  std::vector<uint32_t> hostAt_;
  std::vector<uint8_t> failedAt_;
  // Scratch of shiftFlows, kept for its room.
  std::vector<const capture::Flow*> nextRaw_;
  IdMap<bool> newIDs_;
  uint64_t pass_ = 0;
  // Every lower-cased host of the records held, numbered.
  std::unordered_map<std::string, uint32_t> hostIDs_;
  std::vector<std::string> hostNames_;
  // Flows held per host number, and how many hosts have any.
  std::vector<uint32_t> hostFlows_;
  int liveHosts_ = 0;
  // Looked up by views, without a string made per lookup.
  struct textHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using textFlags = std::unordered_map<std::string, bool, textHash, std::equal_to<>>;

  textFlags muted_;
  std::string filter_;
  SortCol sortCol_ = SortNone;
  bool sortDesc_ = false;
  int64_t selected_ = 0;
  bool grouped_ = false;
  textFlags expanded_;
  std::unordered_set<int64_t> highlight_;
  int64_t totalBytes_ = 0;
  std::string statusMsg_;
  // When the message was set, and whether the store has changed since.
  std::chrono::steady_clock::time_point statusAt_;
  bool statusChanged_ = false;
  Clock now_;
  const std::string proxyAddr_;
  std::atomic<bool> capturing_{true};
};

std::unique_ptr<Model> NewModel(std::string proxyAddr);

}  // namespace pelwin::ui
