// The profile's own vocabulary and the CAS evidence shared by its rules and
// its timeline views. Internal to the package.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "capture/flow.h"
#include "session/session.h"

namespace pelwin::platform {

bool isPassportPath(std::string_view path);
bool isPassportLoginPath(std::string_view path);
bool isServicePath(std::string_view path);

// The "ticket" query value when it is a CAS service ticket, else empty.
std::string serviceTicket(const base::Url& u);
// The first "gateway" value is exactly "true".
bool gatewayProbe(const base::Url& u);
bool isGateway(const std::optional<base::Url>& u, const std::optional<base::Url>& loc);
// "saml" in the lower-cased path or raw query.
bool samlInURL(const base::Url& u);

// Where a 302 sends the browser, resolved against the request URL. Other
// redirect statuses never count as a bounce here.
std::optional<base::Url> resolvedLocation(const capture::Flow& f);
// The flow's bounce location is the passport's login.
bool bouncesToLogin(const std::optional<base::Url>& loc);

// What one flow contributes to the SAML gate.
struct gateVote {
  bool passport = false;
  bool saml = false;
};
gateVote gateVoteOf(const capture::Flow& f);

// Closed (true) when no flow touches the passport or every one that does is
// a SAML one.
template <class Flows>
bool samlGated(const Flows& flows) {
  bool anyCAS = false;
  for (const capture::FlowPtr& f : flows) {
    gateVote v = gateVoteOf(*f);
    if (v.passport && !v.saml) anyCAS = true;
  }
  return !anyCAS;
}

// The CAS evidence of one origin.
struct casEvidence {
  bool active = false;                     // some flow is on a service path
  std::vector<capture::FlowPtr> bounces;   // service flows sent to the login, gateway probes aside
  std::vector<capture::FlowPtr> valFail;   // flows sent to the login while carrying a ticket
  bool cookieSet = false;                  // a service flow's response set a cookie
  bool established = false;                // a service session visibly took hold

  // The condition of a login loop.
  bool looping() const { return active && bounces.size() > 2 && !established; }
};

template <class Flows>
casEvidence deriveCAS(const Flows& flows);

// One step of deriveCAS; kept out of line so that the template stays small.
struct casWalk {
  casEvidence ev;
  std::optional<size_t> cookiePos;
  void step(size_t i, const capture::FlowPtr& f);
};

template <class Flows>
casEvidence deriveCAS(const Flows& flows) {
  casWalk w;
  size_t i = 0;
  for (const capture::FlowPtr& f : flows) w.step(i++, f);
  return std::move(w.ev);
}

// The origins of the session with a CAS login loop; empty behind the gate.
std::set<std::string> casLoopHosts(const session::Session& s);

}  // namespace pelwin::platform
