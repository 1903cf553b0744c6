// The bounded flow store: the one place where flows, sessions and issues
// meet. Every change runs the rules under the exclusive lock and then tells
// the listeners, outside the lock, on the task that made the change.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/shared_list.h"
#include "capture/flow.h"
#include "diag/diag.h"
#include "session/session.h"

namespace pelwin::store {

using capture::FlowPtr;

// A summary of one session as one change left it. Its flow numbers are a
// shared read-only list, like the snapshot's flows.
struct SessionInfo {
  std::string ID;
  base::SharedList<int64_t> Flows;  // flow numbers in assignment order
  std::vector<std::string> Hosts;   // host keys, first seen first
  bool Clientless = false;          // no flow has a client address

  bool operator==(const SessionInfo&) const = default;
};

using FlowList = base::SharedList<FlowPtr>;
using SessionList = base::SharedList<SessionInfo, std::shared_ptr<const SessionInfo>>;

// The store as one change left it. Taking one costs a few pointer copies;
// holders share the lists, which nobody changes.
struct SnapshotData {
  uint64_t Change = 0;      // counts the store's changes; equal numbers, equal contents
  FlowList Flows;           // oldest first
  diag::IssueList Issues;   // sorted: severity down, then flow, code, session, key
  SessionList Sessions;     // in creation order
};

// Beyond this many bytes of captured bodies the oldest flows leave, as they
// do beyond the store's capacity.
inline constexpr int64_t kBodyBudget = int64_t{2} << 30;

class Store {
 public:
  using Listener = std::function<void()>;

  // `clock` is what the session jars judge cookie expiry by.
  explicit Store(int capacity, session::Clock clock = {}, int64_t bodyBudget = kBodyBudget);
  // A store that runs `rules` (which must outlive it) in place of the
  // process-wide ones.
  Store(const diag::RuleSet& rules, int capacity, session::Clock clock = {}, int64_t bodyBudget = kBodyBudget);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds the record, renumbering it when another held record has its
  // number. The store then owns it read-only.
  void Add(std::shared_ptr<capture::Flow> f);
  void Add(capture::Flow f) { Add(std::make_shared<capture::Flow>(std::move(f))); }
  // Adds the records in their order as one change: the listeners are told
  // once.
  void Add(std::span<const std::shared_ptr<capture::Flow>> flows);

  int64_t MaxID() const;
  // Rebuilds sessions and issues from the flows held, in their order.
  void Reanalyze();
  // Drops the listed flows that are held and rebuilds from the rest; gives
  // the number of distinct flows dropped. Nothing happens, and nobody is
  // told, when none of them is held.
  int Remove(std::span<const int64_t> ids);
  void Clear();

  // Flows, issues and sessions of the latest change, read together.
  SnapshotData Snapshot() const;
  std::vector<SessionInfo> SnapshotSessions() const;

  void OnChange(Listener l);

 private:
  using Bucket = std::unordered_map<diag::IssueKey, diag::IssuePtr, diag::IssueKeyHash>;
  using ListenerList = std::shared_ptr<const std::vector<Listener>>;

  // Lock held. `fresh` is the producer's record when it may be renumbered;
  // rebuilds re-add held records, which never collide.
  void add(FlowPtr f, capture::Flow* fresh);
  void evictOldest(const session::Session* adding);
  // A session's findings follow its rule states, brought over when the
  // issues are read or when a flow is about to leave the session: the
  // findings of another session than the one a flow joins must describe it
  // as its last add left it.
  void sync(const session::Session& s) const;
  void syncPending() const;
  void publish() const;
  void rebuild(const std::vector<FlowPtr>& flows);
  void reset();
  void file(Bucket& b, diag::IssueKey key, diag::IssuePtr issue) const;
  void unfile(Bucket& b) const;
  void notify(const ListenerList& listeners) const;
  ListenerList changed();

  mutable std::shared_mutex mu_;
  const diag::RuleSet* rules_;
  size_t cap_;
  int64_t budget_;
  session::Clock clock_;
  std::deque<FlowPtr> flows_;
  int64_t bodyBytes_ = 0;
  // The issue index, split so that dropping a flow's or a session's issues
  // is one erase: issues without a session by flow number, the others by
  // session.
  mutable std::unordered_map<int64_t, Bucket> flowIssues_;
  mutable std::unordered_map<std::string, Bucket> sessionIssues_;
  std::unique_ptr<session::Set> set_;
  // What the store keeps beside each session: its rule states, and its
  // summary as last published.
  struct Tracked {
    std::unique_ptr<diag::SessionRun> run;  // made with the session's first flow
    // Flow numbers, as in the session: shared with the published summary,
    // so that publishing a long session does not copy all of them.
    mutable base::ListEditor<int64_t> ids;
    std::shared_ptr<const SessionInfo> info;  // none when stale
  };
  mutable std::unordered_map<const session::Session*, Tracked> sessions_;
  // Sessions with an add whose findings have not been brought over.
  mutable std::unordered_set<const session::Session*> pending_;
  std::unordered_map<int64_t, FlowPtr> ids_;
  int64_t maxID_ = 0;
  ListenerList onChange_;

  // What readers get, kept current edit by edit and published at the first
  // read after a change.
  uint64_t change_ = 0;
  mutable base::ListEditor<FlowPtr> flowList_;
  mutable base::ListEditor<diag::Issue, diag::IssuePtr> issueList_;
  mutable SnapshotData published_;
};

}  // namespace pelwin::store
