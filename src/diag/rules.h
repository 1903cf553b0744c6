// The general rules and the helpers they share, visible inside the package
// and to its tests; the store reaches the rules only through Run and
// RunSession.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/header.h"
#include "base/url.h"
#include "capture/flow.h"
#include "diag/diag.h"
#include "session/session.h"

namespace pelwin::diag {

// --- Cache, failure, timing, header, JSON and WebSocket rules (general.cc)

// The Cache-Control directives of a response, lower-cased, without max-age,
// whose last valid value is kept apart (-1 when there is none).
struct CacheControl {
  std::set<std::string, std::less<>> directives;
  int64_t maxAge = -1;

  bool has(std::string_view d) const { return directives.contains(d); }
};
CacheControl parseCacheControl(const base::Header& resp);

// Whether the media type before any parameters is a JSON one.
bool isJSONContentType(std::string_view contentType);

// The Content-Length as a non-negative 64-bit decimal; nothing when it is
// absent, malformed or negative.
std::optional<int64_t> declaredLength(const base::Header& resp);

// Scheme ws or wss, status 101, or an Upgrade asking for websocket.
bool isWebSocket(const capture::Flow& f);

// "Name: [values]" for every header (Set-Cookie aside) whose values
// disagree, sorted and joined by ", "; empty when all agree.
std::string duplicateConflicts(const base::Header& h);

std::vector<Issue> cacheProblems(const capture::Flow& f, const session::Session& s);
std::vector<Issue> upstreamFailed(const capture::Flow& f, const session::Session& s);
std::vector<Issue> slowResponse(const capture::Flow& f, const session::Session& s);
std::vector<Issue> headerRewrite(const capture::Flow& f, const session::Session& s);
std::vector<Issue> jsonMalformed(const capture::Flow& f, const session::Session& s);
std::vector<Issue> websocketUpgrade(const capture::Flow& f, const session::Session& s);

// --- end of the cache ... WebSocket rules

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
std::unique_ptr<SessionState> redirectLoopState();

// Cookies and backend affinity.
std::vector<Issue> affinityFlip(const session::Session& s);
std::vector<Issue> cookieProblems(const session::Session& s);
std::unique_ptr<SessionState> affinityFlipState();
std::unique_ptr<SessionState> cookieProblemsState();

// The host without its port, lower-cased; empty for an absent URL.
std::string hostOf(const base::Url& u);
std::string hostOf(const std::optional<base::Url>& u);

}  // namespace pelwin::diag
