#include "ui/model/model.h"

#include <algorithm>
#include <mutex>

#include "base/strings.h"

namespace pelwin::ui {

Model::Model(std::string proxyAddr)
    : now_([] { return std::chrono::steady_clock::now(); }), proxyAddr_(std::move(proxyAddr)) {}

std::unique_ptr<Model> NewModel(std::string proxyAddr) { return std::make_unique<Model>(std::move(proxyAddr)); }

void Model::ApplySnapshot(FlowList flows, diag::IssueList issues, store::SessionList sessions) {
  std::unique_lock lock(mu_);
  // The store publishes each change once: the lists held again are no
  // change.
  if (!flows_.sameAs(flows) || !rawIssues_.sameAs(issues) || !sessions_.sameAs(sessions)) statusChanged_ = true;
  // The lists given up may hold the last hold of the records and findings
  // that left: they go on the releaser's thread.
  FlowList before = flows_;
  // A list the model holds already (the store publishes each change once)
  // leaves everything derived from it as it is.
  if (!shiftFlows(flows)) {
    flows_ = std::move(flows);
    applyFlows();
  } else {
    flows_ = std::move(flows);
  }
  if (!before.empty()) releaser_.release(std::move(before));
  if (!rawIssues_.sameAs(issues)) {
    releaser_.release(std::exchange(rawIssues_, std::move(issues)));
    issueAt_.clear();
    for (const Issue& is : rawIssues_) issueAt_.push_back(&is);
    applyMute();
  }
  if (!sessions_.sameAs(sessions)) {
    releaser_.release(std::exchange(sessions_, std::move(sessions)));
    sessionAt_.clear();
    for (const SessionInfo& s : sessions_) sessionAt_.push_back(&s);
    sessionOf_.reset(flows_.size());
    for (uint32_t i = 0; i < sessions_.size(); ++i) {
      for (int64_t id : (*sessionAt_[i]).Flows) sessionOf_[id] = i;
    }
  }
}

void Model::applyFlows() {
  applyFacts();
  base_ = 0;
  rawAt_.resize(flows_.size());
  idAt_.resize(flows_.size());
  flowPos_.reset(flows_.size());
  totalBytes_ = 0;
  for (uint32_t i = 0; i < flows_.size(); ++i) {
    const flowFacts& x = factsAt(i);
    rawAt_[i] = x.flow.get();
    idAt_[i] = x.id;
    totalBytes_ += x.bytes;
    size_t before = flowPos_.size();
    uint32_t& pos = flowPos_[x.id];
    if (flowPos_.size() != before) pos = i;
  }
  uniqueIDs_ = flowPos_.size() == flows_.size();
  countHosts();
}

bool Model::shiftFlows(const FlowList& next) {
  const size_t held = slotAt_.size();
  // Only where every place has a record and a number of its own.
  if (held == 0 || next.empty() || !uniqueIDs_ || factOf_.size() != held || flows_.sameAs(next)) {
    return flows_.sameAs(next) && held == next.size();
  }
  nextRaw_.clear();
  for (const FlowPtr& f : next) nextRaw_.push_back(f.get());
  // The first flow of `next` is the first one kept.
  const uint32_t* slot = factOf_.find(reinterpret_cast<intptr_t>(nextRaw_[0]));
  if (!slot) return false;
  const uint32_t* at = flowPos_.find(facts_[*slot].id);
  if (!at) return false;
  const size_t dropped = static_cast<uint32_t>(*at - base_);
  const size_t kept = held - dropped;
  if (dropped >= held || next.size() < kept || rawAt_[dropped] != nextRaw_[0] ||
      !std::equal(rawAt_.begin() + static_cast<ptrdiff_t>(dropped), rawAt_.end(), nextRaw_.begin())) {
    return false;
  }
  // The new flows must be records and numbers the kept ones do not have.
  newIDs_.reset(next.size() - kept);
  for (size_t j = kept; j < next.size(); ++j) {
    const capture::Flow* f = nextRaw_[j];
    if (factOf_.find(reinterpret_cast<intptr_t>(f))) return false;
    if (const uint32_t* q = flowPos_.find(f->ID); q && static_cast<uint32_t>(*q - base_) >= dropped) return false;
    const size_t before = newIDs_.size();
    newIDs_[f->ID] = true;
    if (newIDs_.size() == before) return false;
  }

  std::vector<flowFacts> gone;
  gone.reserve(dropped);
  for (size_t i = 0; i < dropped; ++i) {
    const uint32_t s = slotAt_[i];
    flowFacts& x = facts_[s];
    totalBytes_ -= x.bytes;
    if (x.hostID != kNoHost && --hostFlows_[x.hostID] == 0) --liveHosts_;
    flowPos_.erase(x.id);
    factOf_.erase(reinterpret_cast<intptr_t>(x.flow.get()));
    gone.push_back(std::exchange(x, flowFacts{}));
    freeFacts_.push_back(s);
  }
  if (!gone.empty()) releaser_.release(std::move(gone));
  const auto cut = static_cast<ptrdiff_t>(dropped);
  slotAt_.erase(slotAt_.begin(), slotAt_.begin() + cut);
  rawAt_.erase(rawAt_.begin(), rawAt_.begin() + cut);
  idAt_.erase(idAt_.begin(), idAt_.begin() + cut);
  hostAt_.erase(hostAt_.begin(), hostAt_.begin() + cut);
  failedAt_.erase(failedAt_.begin(), failedAt_.begin() + cut);
  base_ += static_cast<uint32_t>(dropped);

  ++pass_;
  size_t j = 0;
  for (const FlowPtr& f : next) {
    if (j++ < kept) continue;
    const uint32_t s = newFacts(f);
    flowFacts& x = facts_[s];
    x.pass = pass_;
    factOf_[reinterpret_cast<intptr_t>(f.get())] = s;
    flowPos_[x.id] = base_ + static_cast<uint32_t>(slotAt_.size());
    slotAt_.push_back(s);
    rawAt_.push_back(f.get());
    idAt_.push_back(x.id);
    hostAt_.push_back(x.hostID);
    failedAt_.push_back(x.failed);
    totalBytes_ += x.bytes;
    if (x.hostID != kNoHost) {
      if (x.hostID >= hostFlows_.size()) hostFlows_.resize(x.hostID + 1);
      if (hostFlows_[x.hostID]++ == 0) ++liveHosts_;
    }
  }
  if (hostNames_.size() > 2 * slotAt_.size() + 256) {
    renumberHosts(slotAt_.size());
    countHosts();
  }
  return true;
}

void Model::applyFacts() {
  ++pass_;
  factNext_.reset(flows_.size());
  slotAt_.resize(flows_.size());
  size_t i = 0;
  for (const FlowPtr& f : flows_) {
    const auto key = reinterpret_cast<intptr_t>(f.get());
    const size_t before = factNext_.size();
    uint32_t& slot = factNext_[key];
    if (factNext_.size() != before) {
      const uint32_t* old = factOf_.find(key);
      slot = old && facts_[*old].flow == f ? *old : newFacts(f);
      facts_[slot].pass = pass_;
    }
    slotAt_[i++] = slot;
  }
  size_t live = 0;
  for (uint32_t s = 0; s < facts_.size(); ++s) {
    flowFacts& x = facts_[s];
    if (!x.flow) continue;
    if (x.pass == pass_) {
      ++live;
      continue;
    }
    x = flowFacts{};
    freeFacts_.push_back(s);
  }
  std::swap(factOf_, factNext_);
  renumberHosts(live);
}

void Model::renumberHosts(size_t live) {
  // Hosts of records long gone would pile up over a long capture; number the
  // hosts afresh once most of them are gone.
  if (hostNames_.size() <= 2 * live + 256) return;
  hostIDs_.clear();
  hostNames_.clear();
  for (flowFacts& x : facts_) {
    if (x.flow && x.hostID != kNoHost) x.hostID = hostID(x.texts.host);
  }
}

void Model::countHosts() {
  hostFlows_.assign(hostNames_.size(), 0);
  liveHosts_ = 0;
  hostAt_.resize(slotAt_.size());
  failedAt_.resize(slotAt_.size());
  for (size_t i = 0; i < slotAt_.size(); ++i) {
    const flowFacts& x = facts_[slotAt_[i]];
    hostAt_[i] = x.hostID;
    failedAt_[i] = x.failed;
    if (x.hostID != kNoHost && hostFlows_[x.hostID]++ == 0) ++liveHosts_;
  }
}

uint32_t Model::newFacts(const FlowPtr& f) {
  uint32_t slot;
  if (freeFacts_.empty()) {
    slot = static_cast<uint32_t>(facts_.size());
    facts_.emplace_back();
  } else {
    slot = freeFacts_.back();
    freeFacts_.pop_back();
  }
  flowFacts& x = facts_[slot];
  x.flow = f;
  x.texted = wantTexts();
  if (x.texted) {
    x.texts = textsOf(*f);
  } else {
    x.texts = {};
    if (f->Req.URL) x.texts.host = base::toLower(f->Req.URL->host);
  }
  x.hostID = f->Req.URL ? hostID(x.texts.host) : kNoHost;
  x.id = f->ID;
  x.bytes = static_cast<int64_t>(f->Req.Body.size() + f->Resp.Body.size());
  x.failed = !f->Error.empty() || f->Resp.StatusCode >= 400;
  return slot;
}

uint32_t Model::hostID(const std::string& host) {
  auto [it, fresh] = hostIDs_.try_emplace(host, static_cast<uint32_t>(hostNames_.size()));
  if (fresh) hostNames_.push_back(host);
  return it->second;
}

void Model::ToggleMuted(std::string_view code) {
  std::unique_lock lock(mu_);
  auto it = muted_.find(code);
  if (it == muted_.end()) {
    muted_.emplace(std::string(code), true);
  } else {
    it->second = !it->second;
  }
  applyMute();
}

bool Model::isMuted(std::string_view code) const {
  if (muted_.empty()) return false;
  auto it = muted_.find(code);
  return it != muted_.end() && it->second;
}

void Model::applyMute() {
  perFlow_.reset(rawIssues_.size());
  perFlowIdx_.clear();
  sessionOnly_.clear();
  // Count each flow's issues first, so that every flow's list is one run of
  // a single vector, in snapshot order.
  for (uint32_t i = 0; i < rawIssues_.size(); ++i) {
    const Issue& is = (*issueAt_[i]);
    if (isMuted(is.Code)) continue;
    if (is.FlowID == 0) {
      sessionOnly_.push_back(i);
      continue;
    }
    flowIssues& e = perFlow_[is.FlowID];
    if (e.count == 0 || e.maxSev < is.Severity) e.maxSev = is.Severity;
    ++e.count;
  }
  uint32_t next = 0;
  perFlow_.forEach([&](int64_t, flowIssues& e) {
    e.first = next;
    next += e.count;
    e.count = 0;
  });
  perFlowIdx_.resize(next);
  for (uint32_t i = 0; i < rawIssues_.size(); ++i) {
    const Issue& is = (*issueAt_[i]);
    if (is.FlowID == 0 || isMuted(is.Code)) continue;
    flowIssues& e = *perFlow_.find(is.FlowID);
    perFlowIdx_[e.first + e.count++] = i;
  }
}

int Model::FlowCount() const {
  std::shared_lock lock(mu_);
  return static_cast<int>(flows_.size());
}

FlowPtr Model::Flow(int64_t id) const {
  std::shared_lock lock(mu_);
  if (id == 0) return nullptr;
  const uint32_t* pos = flowPos_.find(id);
  return pos ? flowAt(*pos - base_) : nullptr;
}

std::vector<Issue> Model::FlowIssues(int64_t id) const {
  std::shared_lock lock(mu_);
  std::vector<Issue> out;
  if (const flowIssues* e = perFlow_.find(id)) {
    out.reserve(e->count);
    for (uint32_t k = 0; k < e->count; ++k) out.push_back((*issueAt_[perFlowIdx_[e->first + k]]));
  }
  return out;
}

diag::Severity Model::MaxSeverity(int64_t id) const {
  std::shared_lock lock(mu_);
  const flowIssues* e = perFlow_.find(id);
  return e ? e->maxSev : diag::Info;
}

bool Model::HasFlowIssues(int64_t id) const {
  std::shared_lock lock(mu_);
  return perFlow_.find(id) != nullptr;
}

int64_t Model::Bytes() const {
  std::shared_lock lock(mu_);
  return totalBytes_;
}

std::string Model::ProxyAddr() const { return proxyAddr_; }

store::SessionList Model::Sessions() const {
  std::shared_lock lock(mu_);
  return sessions_;
}

int Model::SessionCount() const {
  std::shared_lock lock(mu_);
  return static_cast<int>(sessions_.size());
}

const SessionInfo* Model::sessionOfLocked(int64_t id) const {
  const uint32_t* s = sessionOf_.find(id);
  return s ? sessionAt_[*s] : nullptr;
}

std::string Model::SessionOf(int64_t id) const {
  std::shared_lock lock(mu_);
  const SessionInfo* s = sessionOfLocked(id);
  return s ? s->ID : std::string();
}

std::vector<FlowPtr> Model::SessionFlows(std::string_view sessionID) const {
  std::shared_lock lock(mu_);
  std::vector<FlowPtr> out;
  if (!sessionID.empty() && uniqueIDs_) {
    // From the session's own numbers, each of them one flow here: the list
    // in grouped mode asks this for every open session at every refresh.
    std::vector<uint32_t> at;
    for (uint32_t i = 0; i < sessionAt_.size(); ++i) {
      if ((*sessionAt_[i]).ID != sessionID) continue;
      for (int64_t id : (*sessionAt_[i]).Flows) {
        const uint32_t* owner = sessionOf_.find(id);
        const uint32_t* pos = flowPos_.find(id);
        if (owner && *owner == i && pos) at.push_back(*pos - base_);
      }
    }
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    out.reserve(at.size());
    for (uint32_t pos : at) out.push_back(flowAt(pos));
    return out;
  }
  for (const FlowPtr& f : flows_) {
    const SessionInfo* s = sessionOfLocked(f->ID);
    if ((s ? std::string_view(s->ID) : std::string_view()) == sessionID) out.push_back(f);
  }
  return out;
}

std::optional<diag::Severity> Model::SessionMaxSeverity(std::string_view sessionID) const {
  std::shared_lock lock(mu_);
  std::optional<diag::Severity> worst;
  auto raise = [&](diag::Severity s) {
    if (!worst || s > *worst) worst = s;
  };
  for (const SessionInfo& s : sessions_) {
    if (s.ID != sessionID) continue;
    for (int64_t id : s.Flows) {
      if (const flowIssues* e = perFlow_.find(id)) raise(e->maxSev);
    }
  }
  for (uint32_t i : sessionOnly_) {
    if ((*issueAt_[i]).SessionID == sessionID) raise((*issueAt_[i]).Severity);
  }
  return worst;
}

std::vector<IssueGroup> Model::IssueGroups() const {
  std::shared_lock lock(mu_);
  struct acc {
    uint32_t sample;
    bool muted;
    diag::Severity sev = diag::Info;
    int count = 0;
  };
  std::vector<acc> accs;
  std::unordered_map<std::string_view, uint32_t> byCode;
  for (uint32_t i = 0; i < rawIssues_.size(); ++i) {
    const Issue& is = (*issueAt_[i]);
    auto [it, fresh] = byCode.try_emplace(is.Code, static_cast<uint32_t>(accs.size()));
    if (fresh) accs.push_back(acc{.sample = i, .muted = isMuted(is.Code)});
    acc& a = accs[it->second];
    if (a.muted) continue;
    a.sev = std::max(a.sev, is.Severity);
    ++a.count;
  }
  std::vector<IssueGroup> out;
  out.reserve(accs.size());
  for (const acc& a : accs) {
    const Issue& sample = (*issueAt_[a.sample]);
    out.push_back(IssueGroup{.Code = sample.Code, .Severity = a.sev, .Count = a.count, .Sample = sample, .Muted = a.muted});
  }
  std::sort(out.begin(), out.end(), [](const IssueGroup& a, const IssueGroup& b) {
    if (a.Severity != b.Severity) return a.Severity > b.Severity;
    if (a.Count != b.Count) return a.Count > b.Count;
    return a.Code < b.Code;
  });
  return out;
}

int Model::countSev(diag::Severity s) const {
  int n = 0;
  for (uint32_t i : perFlowIdx_) n += (*issueAt_[i]).Severity == s;
  for (uint32_t i : sessionOnly_) n += (*issueAt_[i]).Severity == s;
  return n;
}

int Model::ErrorCount() const {
  std::shared_lock lock(mu_);
  return countSev(diag::Error);
}

int Model::WarnCount() const {
  std::shared_lock lock(mu_);
  return countSev(diag::Warning);
}

std::vector<HostSummary> Model::Hosts() const {
  std::shared_lock lock(mu_);
  std::vector<HostSummary> out;
  std::vector<int32_t> place(hostNames_.size(), -1);
  for (size_t i = 0; i < flows_.size(); ++i) {
    const uint32_t host = hostAt_[i];
    if (host == kNoHost) continue;
    int32_t& p = place[host];
    if (p < 0) {
      p = static_cast<int32_t>(out.size());
      out.push_back(HostSummary{.Host = hostNames_[host]});
    }
    HostSummary& h = out[p];
    ++h.Flows;
    if (failedAt_[i]) ++h.Errors;
    if (const flowIssues* e = perFlow_.find(idAt_[i])) {
      if (!h.Issues || h.Severity < e->maxSev) {
        h.Severity = e->maxSev;
        h.Issues = true;
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const HostSummary& a, const HostSummary& b) {
    if (a.Flows != b.Flows) return a.Flows > b.Flows;
    return a.Host < b.Host;
  });
  return out;
}

int Model::HostCount() const {
  std::shared_lock lock(mu_);
  return liveHosts_;
}

std::string Model::Filter() const { return read(filter_); }

void Model::SetFilter(std::string text) {
  std::unique_lock lock(mu_);
  filter_ = std::move(text);
  fillTexts();
}

void Model::fillTexts() {
  if (!wantTexts()) return;
  for (flowFacts& x : facts_) {
    if (x.flow && !x.texted) {
      x.texts = textsOf(*x.flow);
      x.texted = true;
    }
  }
}

int64_t Model::Selected() const { return read(selected_); }

void Model::SetSelected(int64_t id) { write(selected_, id); }

bool Model::Grouped() const { return read(grouped_); }

void Model::SetGrouped(bool on) { write(grouped_, on); }

bool Model::Expanded(std::string_view sessionID) const {
  std::shared_lock lock(mu_);
  auto it = expanded_.find(sessionID);
  return it != expanded_.end() && it->second;
}

void Model::ToggleExpanded(std::string_view sessionID) {
  std::unique_lock lock(mu_);
  bool& e = expanded_[std::string(sessionID)];
  e = !e;
}

void Model::EnsureExpanded(std::string_view sessionID) {
  std::unique_lock lock(mu_);
  expanded_[std::string(sessionID)] = true;
}

bool Model::Highlighted(int64_t id) const {
  std::shared_lock lock(mu_);
  return highlight_.contains(id);
}

void Model::SetHighlight(std::span<const int64_t> ids) {
  std::unique_lock lock(mu_);
  highlight_ = std::unordered_set<int64_t>(ids.begin(), ids.end());
}

void Model::ClearHighlight() {
  std::unique_lock lock(mu_);
  highlight_.clear();
}

bool Model::statusGoneLocked(std::chrono::steady_clock::time_point now) const {
  return statusChanged_ && now - statusAt_ >= kStatusHold;
}

std::string Model::StatusMsg() const {
  std::shared_lock lock(mu_);
  if (statusGoneLocked(now_())) return {};
  return statusMsg_;
}

void Model::SetStatusMsg(std::string msg) {
  std::unique_lock lock(mu_);
  statusMsg_ = std::move(msg);
  statusAt_ = now_();
  statusChanged_ = false;
}

void Model::ForgetStatusMsg() {
  std::unique_lock lock(mu_);
  statusMsg_.clear();
  statusChanged_ = false;
}

std::optional<std::chrono::nanoseconds> Model::StatusExpiresIn() const {
  std::shared_lock lock(mu_);
  const auto now = now_();
  if (statusMsg_.empty() || !statusChanged_ || statusGoneLocked(now)) return std::nullopt;
  return statusAt_ + kStatusHold - now;
}

void Model::SetClock(Clock now) {
  std::unique_lock lock(mu_);
  now_ = std::move(now);
}

}  // namespace pelwin::ui
