// Findings and the rules that make them. Rules are plain functions kept in
// two process-wide lists, filled once at start-up in a fixed order and read
// by every store afterwards without a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

using Detector = std::function<std::vector<Issue>(const capture::Flow&, const session::Session&)>;
using SessionDetector = std::function<std::vector<Issue>(const session::Session&)>;

// Only during start-up, before any store exists.
void Register(Detector d);
void RegisterSession(SessionDetector d);

// Every flow rule in registration order, issues concatenated.
std::vector<Issue> Run(const capture::Flow& f, const session::Session& s);
// Every session rule in registration order, issues concatenated.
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
