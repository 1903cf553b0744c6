#include "store/store.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace pelwin::store {

size_t Store::IssueKeyHash::operator()(const IssueKey& k) const {
  size_t h = std::hash<std::string>{}(k.Code);
  h ^= std::hash<int64_t>{}(k.FlowID) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::string>{}(k.SessionID) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::string>{}(k.Key) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// A store that holds nothing would evict every flow as it is added, before
// its own rules ran over it; one is the least that works.
Store::Store(int capacity, session::Clock clock)
    : cap_(capacity < 1 ? 1 : static_cast<size_t>(capacity)),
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
    listeners = onChange_;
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
    listeners = onChange_;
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
    listeners = onChange_;
  }
  notify(listeners);
  return removed;
}

void Store::Clear() {
  ListenerList listeners;
  {
    std::unique_lock lock(mu_);
    reset();
    listeners = onChange_;
  }
  notify(listeners);
}

SnapshotData Store::Snapshot() const {
  SnapshotData out;
  bool done = false;
  {
    std::shared_lock lock(mu_);
    if (pending_.empty()) {
      out.Flows.assign(flows_.begin(), flows_.end());
      collectIssues(out.Issues);
      done = true;
    }
  }
  if (!done) {
    std::unique_lock lock(mu_);
    flushPending();
    out.Flows.assign(flows_.begin(), flows_.end());
    collectIssues(out.Issues);
  }
  std::sort(out.Issues.begin(), out.Issues.end(), [](const diag::Issue& a, const diag::Issue& b) {
    if (a.Severity != b.Severity) return a.Severity > b.Severity;
    if (a.FlowID != b.FlowID) return a.FlowID < b.FlowID;
    if (int c = a.Code.compare(b.Code); c != 0) return c < 0;
    if (int c = a.SessionID.compare(b.SessionID); c != 0) return c < 0;
    return a.Key < b.Key;
  });
  return out;
}

void Store::collectIssues(std::vector<diag::Issue>& out) const {
  size_t n = 0;
  for (const auto& [_, b] : flowIssues_) n += b.size();
  for (const auto& [_, b] : sessionIssues_) n += b.size();
  out.reserve(n);
  for (const auto& [_, b] : flowIssues_) {
    for (const auto& [_, issue] : b) out.push_back(issue);
  }
  for (const auto& [_, b] : sessionIssues_) {
    for (const auto& [_, issue] : b) out.push_back(issue);
  }
}

std::vector<SessionInfo> Store::SnapshotSessions() const {
  std::shared_lock lock(mu_);
  std::vector<SessionInfo> out;
  for (const session::Session* s : set_->Sessions()) {
    SessionInfo info;
    info.ID = s->ID;
    info.Flows.reserve(s->Flows.size());
    for (const FlowPtr& f : s->Flows) info.Flows.push_back(f->ID);
    info.Hosts = s->hostOrder;
    info.Clientless = s->Clientless();
    out.push_back(std::move(info));
  }
  return out;
}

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

  // 2. Its session.
  session::Session* s = set_->Assign(f);

  // 3. Evict the oldest beyond the capacity.
  flows_.push_back(f);
  std::unique_ptr<session::Session> gone;
  if (flows_.size() > cap_) {
    FlowPtr o = std::move(flows_.front());
    flows_.pop_front();
    if (auto it = ids_.find(o->ID); it != ids_.end() && it->second == o) ids_.erase(it);
    // Another session's put-off run must see the flow it still held; this
    // session's own run comes after the eviction anyway.
    const session::Session* g = set_->SessionOf(*o);
    if (g != nullptr && g != s && pending_.erase(g) > 0) runSessionRules(*g);
    gone = set_->Remove(*o);
    flowIssues_.erase(o->ID);
    if (gone) {
      pending_.erase(gone.get());
      sessionIssues_.erase(gone->ID);
    }
  }

  // 4. Flow rules.
  for (diag::Issue& issue : diag::Run(*f, *s)) file(std::move(issue), f->ID);

  // 5, 6. Session rules, put off until the issues are read.
  pending_.insert(s);
}

void Store::runSessionRules(const session::Session& s) const {
  sessionIssues_.erase(s.ID);
  for (diag::Issue& issue : diag::RunSession(s)) {
    int64_t id = issue.FlowID;
    file(std::move(issue), id);
  }
}

void Store::flushPending() const {
  if (pending_.empty()) return;
  // In creation order, so that runs are repeatable.
  for (const session::Session* s : set_->Sessions()) {
    if (pending_.contains(s)) runSessionRules(*s);
  }
  pending_.clear();
}

void Store::rebuild(const std::vector<FlowPtr>& flows) {
  for (const FlowPtr& f : flows) add(f, nullptr);
}

void Store::reset() {
  pending_.clear();
  flows_.clear();
  flowIssues_.clear();
  sessionIssues_.clear();
  set_ = std::make_unique<session::Set>(clock_);
  ids_.clear();
  maxID_ = 0;
}

void Store::file(diag::Issue issue, int64_t flowID) const {
  IssueKey key{issue.Code, flowID, issue.SessionID, issue.Key};
  Bucket& b = issue.SessionID.empty() ? flowIssues_[flowID] : sessionIssues_[issue.SessionID];
  b.insert_or_assign(std::move(key), std::move(issue));
}

void Store::notify(const ListenerList& listeners) const {
  for (const Listener& l : *listeners) l();
}

}  // namespace pelwin::store
