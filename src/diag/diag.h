// Findings and the rules that make them. Rules are plain functions kept in
// two process-wide lists, filled once at start-up in a fixed order and read
// by every store afterwards without a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/shared_list.h"
#include "base/time.h"
#include "base/url.h"
#include "capture/flow.h"
#include "session/session.h"

namespace pelwin::diag {

// Higher is worse; reports sort by the number.
enum Severity : int { Info = 0, Warning = 1, Error = 2 };

// "WARN", "ERROR", and "INFO" for 0 and for any other value.
std::string_view String(Severity s);

struct Issue {
  std::string Code;  // "cookie.shadow", "redirect.single.downgrade", "websocket"
  diag::Severity Severity = Info;
  std::string Title;
  std::string Detail;
  std::string Hint;
  int64_t FlowID = 0;     // 0 when about the session as a whole
  std::string SessionID;  // set by session rules only
  std::string Key;        // tells apart findings of one code within a session

  // A flow issue belongs to its flow; every other issue to its session.
  bool isFlowIssue() const { return FlowID != 0 && SessionID.empty(); }

  bool operator==(const Issue&) const = default;
};

// Findings are shared read-only once made, by the store and its snapshots.
using IssuePtr = std::shared_ptr<const Issue>;
using IssueList = base::SharedList<Issue, IssuePtr>;

// An issue's identity: two issues with the same key are one finding.
struct IssueKey {
  std::string Code;
  int64_t FlowID = 0;
  std::string SessionID;
  std::string Key;

  static IssueKey of(const Issue& i) { return {i.Code, i.FlowID, i.SessionID, i.Key}; }
  bool operator==(const IssueKey&) const = default;
};
struct IssueKeyHash {
  size_t operator()(const IssueKey& k) const;
};

using Detector = std::function<std::vector<Issue>(const capture::Flow&, const session::Session&)>;
using SessionDetector = std::function<std::vector<Issue>(const session::Session&)>;

// What a session rule keeps of one session between flows, so that a flow
// joining or leaving the session costs about the same however long the
// session is. It files its findings as they change; what it has filed after
// any sequence of calls is what the rule's detector gives over the session
// at that point (later findings with one key replacing earlier ones).
// Calls come from whichever task changes or reads the store, one at a time:
// a state keeps copies, never references into per-thread memos.
class SessionState {
 public:
  virtual ~SessionState() = default;
  // `f` has just been appended to `s`.
  virtual void added(const session::Session& s, const capture::FlowPtr& f) = 0;
  // `f`, the oldest flow of `s`, has just left it; `s` is still there.
  virtual void removed(const session::Session& s, const capture::FlowPtr& f) = 0;
  // Before findings are read: a state may put work off until then.
  virtual void settle(const session::Session&) {}

 protected:
  void put(Issue issue);
  void drop(const IssueKey& key);
  // What this state has filed, by key.
  const std::unordered_map<IssueKey, IssuePtr, IssueKeyHash>& filed() const;

 private:
  friend class SessionRun;
  class SessionRun* run_ = nullptr;
  size_t rule_ = 0;
};
using SessionStateFactory = std::function<std::unique_ptr<SessionState>()>;

// Flow and session rules in their registration order. A session rule
// without a state of its own is run over the whole session whenever its
// findings are read after a change. Filled before any store that reads it
// is made, and read-only from then on.
class RuleSet {
 public:
  void Register(Detector d);
  void RegisterSession(SessionDetector d, SessionStateFactory state = nullptr);

  // Every flow rule in registration order, issues concatenated.
  std::vector<Issue> Run(const capture::Flow& f, const session::Session& s) const;
  // Every session rule in registration order, issues concatenated.
  std::vector<Issue> RunSession(const session::Session& s) const;

 private:
  friend class SessionRun;
  struct SessionRule {
    SessionDetector run;
    SessionStateFactory state;
  };
  std::vector<Detector> detectors_;
  std::vector<SessionRule> sessionRules_;
};

// The process-wide rules, which stores use unless given their own.
RuleSet& ProcessRules();

// Into the process-wide set; only during start-up, before any store exists.
void Register(Detector d);
void RegisterSession(SessionDetector d);
void RegisterSession(SessionDetector d, SessionStateFactory state);

// Every session rule's state for one session, in registration order.
class SessionRun {
 public:
  explicit SessionRun(const RuleSet& rules = ProcessRules());
  SessionRun(const SessionRun&) = delete;
  SessionRun& operator=(const SessionRun&) = delete;

  void added(const session::Session& s, const capture::FlowPtr& f);
  void removed(const session::Session& s, const capture::FlowPtr& f);
  // Each finding that changed since the last call, with the issue that now
  // stands for its key (the one of the latest rule in registration order
  // that files one), or none when no rule files it any more.
  std::vector<std::pair<IssueKey, IssuePtr>> changes(const session::Session& s);

 private:
  friend class SessionState;
  using Filed = std::unordered_map<IssueKey, IssuePtr, IssueKeyHash>;
  std::vector<std::unique_ptr<SessionState>> states_;
  std::vector<Filed> filed_;
  std::unordered_set<IssueKey, IssueKeyHash> changed_;
};

// Every process-wide flow rule in registration order, issues concatenated.
std::vector<Issue> Run(const capture::Flow& f, const session::Session& s);
// Every process-wide session rule in registration order, issues concatenated.
std::vector<Issue> RunSession(const session::Session& s);

// Registers this package's rules in their fixed order; once per process,
// later calls do nothing.
void RegisterGeneral();

// The slow-response threshold; zero or negative means the default of 3 s.
void SetSlowThreshold(base::Duration d);
base::Duration SlowThreshold();

// The URL's text, or "(no url)".
std::string urlString(const std::optional<base::Url>& u);
// 301, 302, 303, 307 and 308.
bool isRedirect(int status);

}  // namespace pelwin::diag
