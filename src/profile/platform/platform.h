// The diagnostic profile of the single-sign-on platform our users run on.
// The platform is recognised only by what it puts on the wire: its login
// service ("passport", CAS service tickets, the TGC* cookie), the service
// paths of its applications, the SecurityContext header and its CSRF token.
// Every name below that appears in a header, a query or a cookie is the
// platform's own spelling and must stay exactly as it is.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/flow.h"
#include "diag/diag.h"
#include "session/session.h"

namespace pelwin::platform {

using capture::FlowPtr;

// The platform's service applications, matched case-sensitively as path
// prefixes (a prefix also matches longer words: "/3dexp" takes "/3dexperience").
inline constexpr std::string_view kServicePrefixes[] = {
    "/3dspace", "/3dswym", "/3dexp", "/3dcompass", "/3ddashboard", "/resources",
};

// Registers the profile's rules after the general ones; once per process,
// later calls do nothing.
void Register();

// --- CAS login ---

// Session rules: gateway probes, service= drift, a missing ticket-granting
// cookie and replayed tickets; login loops and rejected tickets; plain
// bounces of a resource to the login.
std::vector<diag::Issue> casProblems1(const session::Session& s);
std::vector<diag::Issue> casProblems2(const session::Session& s);
std::vector<diag::Issue> ssoLoginBounceChecks(const session::Session& s);

// True when the CAS checks are off for these flows: no flow touches the
// passport, or every one that does runs its login over SAML.
bool casSAMLGatedFlows(std::span<const FlowPtr> flows);
bool casSAMLGated(const session::Session& s);

// One step of a session's CAS login as the window and the reports show it.
struct CASStep {
  std::string Label;  // "passport", "ticket", "service", "no session"
  int64_t FlowID = 0;
  std::string Text;   // method and path; a ticket shows as "?ticket=ST-…", never itself
  bool Bad = false;   // a service request sent back to the login after the passport was visited

  bool operator==(const CASStep&) const = default;
};

// At most eight steps in flow order; none behind the SAML gate.
std::vector<CASStep> CASTimeline(std::span<const FlowPtr> flows);

// For each origin with a CAS login loop, the flows that bounced, in order.
// Absent for no flows or behind the SAML gate; otherwise a map, possibly
// empty.
using LoopBounces = std::map<std::string, std::vector<int64_t>>;
std::optional<LoopBounces> LoopBounceIDs(std::span<const FlowPtr> flows);

// --- Security context and CSRF ---

// The Role.Org.CollabSpace triad a call is authorised against.
struct Context {
  std::string Role;
  std::string Org;
  std::string CollabSpace;
  std::string Tenant;
  bool Preferred = false;  // "use the user's preferred context"
  std::string Raw;         // the decoded value as sent

  bool operator==(const Context&) const = default;
};

struct Triad {
  std::string role, org, collabSpace;
  bool preferred = false;
  bool ok = false;  // a full three-part value

  bool operator==(const Triad&) const = default;
};

// Percent-decoding as for a path segment ("+" stays); a value with a
// malformed escape comes back unchanged.
std::string ctxDecode(std::string_view value);
// A decoded value, less an optional "ctx::", as "preferred" or three
// non-empty dot-separated parts.
Triad ctxParseTriad(std::string_view value);
// The request's context: the SecurityContext header, else the "ctx" query
// parameter, plus any "tenant" query parameter. None when nothing was sent.
std::optional<Context> parseFlowContext(const capture::Flow& f);

// The context for display and search: the triad of a full context, else the
// raw value; empty when there is none.
std::string FlowContextText(const capture::Flow& f);
// The header name is "SecurityContext" in any letter case.
bool IsContextHeader(std::string_view name);

// Flow rules.
std::vector<diag::Issue> ctxMalformed(const capture::Flow& f, const session::Session& s);
std::vector<diag::Issue> ctxDenied(const capture::Flow& f, const session::Session& s);
std::vector<diag::Issue> ctxSelectionError(const capture::Flow& f, const session::Session& s);
std::vector<diag::Issue> csrfCheck(const capture::Flow& f, const session::Session& s);
// Session rule: web-service calls without a context, and context switches.
std::vector<diag::Issue> ctxSessionChecks(const session::Session& s);

}  // namespace pelwin::platform
