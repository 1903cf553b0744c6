// The general rules one by one, for the registry and for tests that run a
// single rule. Not part of the package's interface: the store reaches the
// rules only through Run and RunSession.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "capture/flow.h"
#include "diag/diag.h"
#include "session/session.h"

namespace pelwin::diag {

// The fixed part of one kind of finding; a rule fills in the rest.
struct Variant {
  std::string_view Code;
  diag::Severity Severity;
  std::string_view Title;
  std::string_view Hint;
};

inline Issue issueOf(const Variant& v, int64_t flowID, std::string sessionID, std::string detail,
                     std::string key = {}) {
  return Issue{.Code = std::string(v.Code),
               .Severity = v.Severity,
               .Title = std::string(v.Title),
               .Detail = std::move(detail),
               .Hint = std::string(v.Hint),
               .FlowID = flowID,
               .SessionID = std::move(sessionID),
               .Key = std::move(key)};
}

// Redirects.
std::vector<Issue> redirectSingle(const capture::Flow& f, const session::Session& s);
std::vector<Issue> redirectLoop(const session::Session& s);

// Cookies and backend affinity.
std::vector<Issue> affinityFlip(const session::Session& s);
std::vector<Issue> cookieProblems(const session::Session& s);

// The host without its port, lower-cased; empty for an absent URL.
std::string hostOf(const base::Url& u);
std::string hostOf(const std::optional<base::Url>& u);

}  // namespace pelwin::diag
