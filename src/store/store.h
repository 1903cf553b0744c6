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

#include "capture/flow.h"
#include "diag/diag.h"
#include "session/session.h"

namespace pelwin::store {

using capture::FlowPtr;

// A copy-out summary of one session.
struct SessionInfo {
  std::string ID;
  std::vector<int64_t> Flows;       // flow numbers in assignment order
  std::vector<std::string> Hosts;   // host keys, first seen first
  bool Clientless = false;          // no flow has a client address

  bool operator==(const SessionInfo&) const = default;
};

struct SnapshotData {
  std::vector<FlowPtr> Flows;        // oldest first
  std::vector<diag::Issue> Issues;   // sorted: severity down, then flow, code, session, key
};

class Store {
 public:
  using Listener = std::function<void()>;

  // `clock` is what the session jars judge cookie expiry by.
  explicit Store(int capacity, session::Clock clock = {});
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds the record, renumbering it when another held record has its
  // number. The store then owns it read-only.
  void Add(std::shared_ptr<capture::Flow> f);
  void Add(capture::Flow f) { Add(std::make_shared<capture::Flow>(std::move(f))); }

  int64_t MaxID() const;
  // Rebuilds sessions and issues from the flows held, in their order.
  void Reanalyze();
  // Drops the listed flows that are held and rebuilds from the rest; gives
  // the number of distinct flows dropped. Nothing happens, and nobody is
  // told, when none of them is held.
  int Remove(std::span<const int64_t> ids);
  void Clear();

  SnapshotData Snapshot() const;
  std::vector<SessionInfo> SnapshotSessions() const;

  void OnChange(Listener l);

 private:
  struct IssueKey {
    std::string Code;
    int64_t FlowID;
    std::string SessionID;
    std::string Key;
    bool operator==(const IssueKey&) const = default;
  };
  struct IssueKeyHash {
    size_t operator()(const IssueKey& k) const;
  };
  using Bucket = std::unordered_map<IssueKey, diag::Issue, IssueKeyHash>;
  using ListenerList = std::shared_ptr<const std::vector<Listener>>;

  // Lock held. `fresh` is the producer's record when it may be renumbered;
  // rebuilds re-add held records, which never collide.
  void add(FlowPtr f, capture::Flow* fresh);
  // Session rules look at the whole session, so running them on every add
  // makes filling a store quadratic. A session's findings are exactly those
  // of its last run, and its state changes only when a flow joins or
  // leaves it, so the run of an add is put off until somebody reads the
  // issues, or until a flow is about to leave the session (its findings
  // must describe the session as the add left it): every reader sees what
  // running at each add would have given.
  void runSessionRules(const session::Session& s) const;
  void flushPending() const;
  void collectIssues(std::vector<diag::Issue>& out) const;
  void rebuild(const std::vector<FlowPtr>& flows);
  void reset();
  void file(diag::Issue issue, int64_t flowID) const;
  void notify(const ListenerList& listeners) const;

  mutable std::shared_mutex mu_;
  size_t cap_;
  session::Clock clock_;
  std::deque<FlowPtr> flows_;
  // The issue index, split so that dropping a flow's or a session's issues
  // is one erase: issues without a session by flow number, the others by
  // session.
  mutable std::unordered_map<int64_t, Bucket> flowIssues_;
  mutable std::unordered_map<std::string, Bucket> sessionIssues_;
  // Sessions whose rules have not run since their last add.
  mutable std::unordered_set<const session::Session*> pending_;
  std::unique_ptr<session::Set> set_;
  std::unordered_map<int64_t, FlowPtr> ids_;
  int64_t maxID_ = 0;
  ListenerList onChange_;
};

}  // namespace pelwin::store
