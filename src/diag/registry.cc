#include <atomic>
#include <mutex>

#include "diag/diag.h"
#include "diag/rules.h"

namespace pelwin::diag {
namespace {

// The state of a rule that has none of its own: the whole session again,
// once per read after a change.
class Rerun : public SessionState {
 public:
  explicit Rerun(SessionDetector d) : d_(std::move(d)) {}
  void added(const session::Session&, const capture::FlowPtr&) override { dirty_ = true; }
  void removed(const session::Session&, const capture::FlowPtr&) override { dirty_ = true; }
  void settle(const session::Session& s) override {
    if (!dirty_) return;
    dirty_ = false;
    std::unordered_map<IssueKey, Issue, IssueKeyHash> now;
    for (Issue& i : d_(s)) {
      IssueKey k = IssueKey::of(i);
      now.insert_or_assign(std::move(k), std::move(i));
    }
    std::vector<IssueKey> gone;
    for (const auto& [k, _] : filed()) {
      if (!now.contains(k)) gone.push_back(k);
    }
    for (const IssueKey& k : gone) drop(k);
    for (auto& [k, i] : now) {
      auto it = filed().find(k);
      if (it == filed().end() || *it->second != i) put(std::move(i));
    }
  }

 private:
  SessionDetector d_;
  bool dirty_ = false;
};

std::atomic<int64_t> slowThreshold{0};

constexpr base::Duration kDefaultSlow = std::chrono::seconds(3);

}  // namespace

std::string_view String(Severity s) {
  switch (s) {
    case Warning: return "WARN";
    case Error: return "ERROR";
    default: return "INFO";
  }
}

void RuleSet::Register(Detector d) { detectors_.push_back(std::move(d)); }

void RuleSet::RegisterSession(SessionDetector d, SessionStateFactory state) {
  sessionRules_.push_back({std::move(d), std::move(state)});
}

std::vector<Issue> RuleSet::Run(const capture::Flow& f, const session::Session& s) const {
  std::vector<Issue> out;
  for (const Detector& d : detectors_) {
    std::vector<Issue> got = d(f, s);
    out.insert(out.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
  }
  return out;
}

std::vector<Issue> RuleSet::RunSession(const session::Session& s) const {
  std::vector<Issue> out;
  for (const SessionRule& d : sessionRules_) {
    std::vector<Issue> got = d.run(s);
    out.insert(out.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
  }
  return out;
}

RuleSet& ProcessRules() {
  static RuleSet rules;
  return rules;
}

void Register(Detector d) { ProcessRules().Register(std::move(d)); }

void RegisterSession(SessionDetector d) { ProcessRules().RegisterSession(std::move(d)); }

void RegisterSession(SessionDetector d, SessionStateFactory state) {
  ProcessRules().RegisterSession(std::move(d), std::move(state));
}

size_t IssueKeyHash::operator()(const IssueKey& k) const {
  size_t h = std::hash<std::string>{}(k.Code);
  h ^= std::hash<int64_t>{}(k.FlowID) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::string>{}(k.SessionID) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::string>{}(k.Key) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

void SessionState::put(Issue issue) {
  IssueKey k = IssueKey::of(issue);
  run_->filed_[rule_].insert_or_assign(k, std::make_shared<const Issue>(std::move(issue)));
  run_->changed_.insert(std::move(k));
}

void SessionState::drop(const IssueKey& key) {
  if (run_->filed_[rule_].erase(key) > 0) run_->changed_.insert(key);
}

const std::unordered_map<IssueKey, IssuePtr, IssueKeyHash>& SessionState::filed() const {
  return run_->filed_[rule_];
}

SessionRun::SessionRun(const RuleSet& set) {
  const auto& rules = set.sessionRules_;
  filed_.resize(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    std::unique_ptr<SessionState> st = rules[i].state ? rules[i].state() : std::make_unique<Rerun>(rules[i].run);
    st->run_ = this;
    st->rule_ = i;
    states_.push_back(std::move(st));
  }
}

void SessionRun::added(const session::Session& s, const capture::FlowPtr& f) {
  for (auto& st : states_) st->added(s, f);
}

void SessionRun::removed(const session::Session& s, const capture::FlowPtr& f) {
  for (auto& st : states_) st->removed(s, f);
}

std::vector<std::pair<IssueKey, IssuePtr>> SessionRun::changes(const session::Session& s) {
  for (auto& st : states_) st->settle(s);
  std::vector<std::pair<IssueKey, IssuePtr>> out;
  out.reserve(changed_.size());
  for (const IssueKey& k : changed_) {
    IssuePtr winner;
    for (size_t i = filed_.size(); i-- > 0 && !winner;) {
      if (auto it = filed_[i].find(k); it != filed_[i].end()) winner = it->second;
    }
    out.emplace_back(k, std::move(winner));
  }
  changed_.clear();
  return out;
}

std::vector<Issue> Run(const capture::Flow& f, const session::Session& s) { return ProcessRules().Run(f, s); }

std::vector<Issue> RunSession(const session::Session& s) { return ProcessRules().RunSession(s); }

void RegisterGeneral() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterSession(affinityFlip, affinityFlipState);
    Register(cacheProblems);
    RegisterSession(cookieProblems, cookieProblemsState);
    Register(upstreamFailed);
    Register(slowResponse);
    Register(headerRewrite);
    Register(jsonMalformed);
    Register(redirectSingle);
    RegisterSession(redirectLoop, redirectLoopState);
    Register(websocketUpgrade);
  });
}

void SetSlowThreshold(base::Duration d) { slowThreshold.store(d.count(), std::memory_order_relaxed); }

base::Duration SlowThreshold() {
  int64_t v = slowThreshold.load(std::memory_order_relaxed);
  return v <= 0 ? kDefaultSlow : base::Duration(v);
}

std::string urlString(const std::optional<base::Url>& u) { return u ? u->string() : "(no url)"; }

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace pelwin::diag
