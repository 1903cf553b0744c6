#include "store/store.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace pelwin::store {
namespace {

using diag::Issue;
using diag::IssueKey;
using diag::IssuePtr;

// The order of every snapshot: worst first, then by flow (session findings,
// flow 0, ahead), code, session and key. Under the rule contract no two
// issues agree on all five, so the order is total.
bool before(const IssuePtr& pa, const IssuePtr& pb) {
  const Issue& a = *pa;
  const Issue& b = *pb;
  if (a.Severity != b.Severity) return a.Severity > b.Severity;
  if (a.FlowID != b.FlowID) return a.FlowID < b.FlowID;
  if (int c = a.Code.compare(b.Code); c != 0) return c < 0;
  if (int c = a.SessionID.compare(b.SessionID); c != 0) return c < 0;
  return a.Key < b.Key;
}

bool same(const IssuePtr& a, const IssuePtr& b) { return a == b; }

int64_t bodyBytes(const capture::Flow& f) {
  return static_cast<int64_t>(f.Req.Body.size() + f.Resp.Body.size());
}

}  // namespace

// A store that holds nothing would evict every flow as it is added, before
// its own rules ran over it; one is the least that works.
Store::Store(int capacity, session::Clock clock, int64_t bodyBudget)
    : Store(diag::ProcessRules(), capacity, std::move(clock), bodyBudget) {}

Store::Store(const diag::RuleSet& rules, int capacity, session::Clock clock, int64_t bodyBudget)
    : rules_(&rules),
      cap_(capacity < 1 ? 1 : static_cast<size_t>(capacity)),
      budget_(bodyBudget),
      clock_(std::move(clock)),
      set_(std::make_unique<session::Set>(clock_)),
      onChange_(std::make_shared<const std::vector<Listener>>()) {}

void Store::Add(std::shared_ptr<capture::Flow> f) {
  if (!f) return;
  ListenerList listeners;
  {
    std::unique_lock lock(mu_);
    capture::Flow* fresh = f.get();
    add(std::move(f), fresh);
    listeners = changed();
  }
  notify(listeners);
}

void Store::Add(std::span<const std::shared_ptr<capture::Flow>> flows) {
  ListenerList listeners;
  {
    std::unique_lock lock(mu_);
    bool any = false;
    for (const std::shared_ptr<capture::Flow>& f : flows) {
      if (!f) continue;
      add(f, f.get());
      any = true;
    }
    if (!any) return;
    listeners = changed();
  }
  notify(listeners);
}

int64_t Store::MaxID() const {
  std::shared_lock lock(mu_);
  return maxID_;
}

void Store::Reanalyze() {
  ListenerList listeners;
  {
    std::unique_lock lock(mu_);
    std::vector<FlowPtr> flows(flows_.begin(), flows_.end());
    reset();
    rebuild(flows);
    listeners = changed();
  }
  notify(listeners);
}

int Store::Remove(std::span<const int64_t> ids) {
  ListenerList listeners;
  int removed = 0;
  {
    std::unique_lock lock(mu_);
    std::unordered_set<int64_t> drop;
    for (int64_t id : ids) {
      if (ids_.contains(id)) drop.insert(id);
    }
    if (drop.empty()) return 0;
    removed = static_cast<int>(drop.size());
    std::vector<FlowPtr> kept;
    kept.reserve(flows_.size() - drop.size());
    for (const FlowPtr& f : flows_) {
      if (!drop.contains(f->ID)) kept.push_back(f);
    }
    int64_t maxID = maxID_;
    reset();
    rebuild(kept);
    maxID_ = maxID;
    listeners = changed();
  }
  notify(listeners);
  return removed;
}

void Store::Clear() {
  ListenerList listeners;
  {
    std::unique_lock lock(mu_);
    reset();
    listeners = changed();
  }
  notify(listeners);
}

SnapshotData Store::Snapshot() const {
  {
    std::shared_lock lock(mu_);
    if (published_.Change == change_) return published_;
  }
  std::unique_lock lock(mu_);
  publish();
  return published_;
}

std::vector<SessionInfo> Store::SnapshotSessions() const { return Snapshot().Sessions.vector(); }

void Store::OnChange(Listener l) {
  std::unique_lock lock(mu_);
  auto next = std::make_shared<std::vector<Listener>>(*onChange_);
  next->push_back(std::move(l));
  onChange_ = std::move(next);
}

void Store::add(FlowPtr f, capture::Flow* fresh) {
  // 1. Renumber a record that collides with a different held record.
  if (auto it = ids_.find(f->ID); it != ids_.end() && it->second != f && fresh != nullptr) {
    if (maxID_ < std::numeric_limits<int64_t>::max()) {
      fresh->ID = maxID_ + 1;
    } else {
      // A file may already have used the largest number; the lowest free
      // one keeps numbers unique without overflowing.
      int64_t id = 1;
      while (ids_.contains(id)) ++id;
      fresh->ID = id;
    }
  }
  ids_[f->ID] = f;
  maxID_ = std::max(maxID_, f->ID);

  // 2. Its session, and what the session rules keep of it.
  session::Session* s = set_->Assign(f);
  Tracked& t = sessions_[s];
  if (!t.run) t.run = std::make_unique<diag::SessionRun>(*rules_);
  t.run->added(*s, f);
  t.ids.push_back(f->ID);
  t.info.reset();

  // 3. Evict the oldest beyond the capacity or the body budget. The newest
  // flow always stays, however large it is.
  flows_.push_back(f);
  flowList_.push_back(f);
  bodyBytes_ += bodyBytes(*f);
  while (flows_.size() > cap_ || (bodyBytes_ > budget_ && flows_.size() > 1)) evictOldest(s);

  // 4. Flow rules.
  // Most flows have no findings of their own; a bucket for each would cost
  // an allocation and a free per flow on a busy intake.
  std::vector<Issue> found = rules_->Run(*f, *s);
  if (!found.empty()) {
    Bucket& b = flowIssues_[f->ID];
    for (Issue& issue : found) {
      IssueKey key{issue.Code, f->ID, issue.SessionID, issue.Key};
      file(b, std::move(key), std::make_shared<const Issue>(std::move(issue)));
    }
  }

  // 5, 6. The session's findings, brought over when the issues are read.
  pending_.insert(s);
}

void Store::evictOldest(const session::Session* adding) {
  FlowPtr o = std::move(flows_.front());
  flows_.pop_front();
  flowList_.pop_front();
  bodyBytes_ -= bodyBytes(*o);
  if (auto it = ids_.find(o->ID); it != ids_.end() && it->second == o) ids_.erase(it);
  // Another session's findings must still describe the flow it held; the
  // adding session's come after the eviction anyway.
  const session::Session* g = set_->SessionOf(o);
  if (g != nullptr && g != adding && pending_.erase(g) > 0) sync(*g);
  std::unique_ptr<session::Session> gone = set_->Remove(o);
  if (auto it = flowIssues_.find(o->ID); it != flowIssues_.end()) {
    unfile(it->second);
    flowIssues_.erase(it);
  }
  if (gone) {
    pending_.erase(gone.get());
    sessions_.erase(gone.get());
    if (auto it = sessionIssues_.find(gone->ID); it != sessionIssues_.end()) {
      unfile(it->second);
      sessionIssues_.erase(it);
    }
  } else if (g != nullptr) {
    Tracked& t = sessions_[g];
    if (t.run) t.run->removed(*g, o);
    // The session's oldest flow.
    if (!t.ids.empty() && t.ids.front() == o->ID) t.ids.pop_front();
    t.info.reset();
  }
}

void Store::sync(const session::Session& s) const {
  auto t = sessions_.find(&s);
  if (t == sessions_.end() || !t->second.run) return;
  for (auto& [key, issue] : t->second.run->changes(s)) {
    // A session rule's issue without a session is filed as a flow issue,
    // and stays there until its flow leaves.
    if (key.SessionID.empty()) {
      if (issue) file(flowIssues_[key.FlowID], std::move(key), std::move(issue));
      continue;
    }
    Bucket& b = sessionIssues_[key.SessionID];
    if (issue) {
      file(b, std::move(key), std::move(issue));
    } else if (auto it = b.find(key); it != b.end()) {
      issueList_.eraseSorted(it->second, before, same);
      b.erase(it);
    }
  }
}

void Store::syncPending() const {
  if (pending_.empty()) return;
  for (const session::Session* s : pending_) sync(*s);
  pending_.clear();
}

void Store::publish() const {
  syncPending();
  std::vector<std::shared_ptr<const SessionInfo>> infos;
  for (const session::Session* s : set_->Sessions()) {
    Tracked& t = sessions_[s];
    if (!t.info) {
      t.info = std::make_shared<const SessionInfo>(SessionInfo{
          .ID = s->ID,
          .Flows = t.ids.publish(),
          .Hosts = s->hostOrder,
          .Clientless = s->Clientless(),
      });
    }
    infos.push_back(t.info);
  }
  published_ = SnapshotData{
      .Change = change_,
      .Flows = flowList_.publish(),
      .Issues = issueList_.publish(),
      .Sessions = SessionList(std::move(infos)),
  };
}

void Store::rebuild(const std::vector<FlowPtr>& flows) {
  for (const FlowPtr& f : flows) add(f, nullptr);
}

void Store::reset() {
  pending_.clear();
  flows_.clear();
  flowList_.clear();
  bodyBytes_ = 0;
  flowIssues_.clear();
  sessionIssues_.clear();
  issueList_.clear();
  sessions_.clear();
  set_ = std::make_unique<session::Set>(clock_);
  ids_.clear();
  maxID_ = 0;
}

void Store::file(Bucket& b, IssueKey key, IssuePtr issue) const {
  auto [it, inserted] = b.try_emplace(std::move(key), issue);
  if (!inserted) {
    if (it->second == issue) return;
    issueList_.eraseSorted(it->second, before, same);
    it->second = issue;
  }
  issueList_.insertSorted(std::move(issue), before);
}

void Store::unfile(Bucket& b) const {
  for (const auto& [_, issue] : b) issueList_.eraseSorted(issue, before, same);
}

Store::ListenerList Store::changed() {
  ++change_;
  return onChange_;
}

void Store::notify(const ListenerList& listeners) const {
  for (const Listener& l : *listeners) l();
}

}  // namespace pelwin::store
