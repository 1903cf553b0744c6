// The profile's own vocabulary and the CAS evidence shared by its rules and
// its timeline views. Internal to the package.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "capture/flow.h"
#include "diag/diag.h"
#include "session/session.h"

namespace pelwin::platform {

bool isPassportPath(std::string_view path);
bool isPassportLoginPath(std::string_view path);
bool isServicePath(std::string_view path);

// The "ticket" query value when it is a CAS service ticket, else empty.
std::string serviceTicket(const base::Url& u);
std::string serviceTicket(const base::Values& query);
// The first "gateway" value is exactly "true".
bool gatewayProbe(const base::Url& u);
bool gatewayProbe(const base::Values& query);
bool isGateway(const std::optional<base::Url>& u, const std::optional<base::Url>& loc);
// "saml" in the lower-cased path or raw query.
bool samlInURL(const base::Url& u);

// Where a 302 sends the browser, resolved against the request URL. Other
// redirect statuses never count as a bounce here.
std::optional<base::Url> resolvedLocation(const capture::Flow& f);
// The flow's bounce location is the passport's login.
bool bouncesToLogin(const std::optional<base::Url>& loc);

// What the CAS rules read from one flow record, worked out once per record.
struct casFacts {
  bool hasURL = false;
  int status = 0;
  // The flow's part in the SAML gate: its request path or its bounce
  // location is on the passport, and either names SAML.
  bool passport = false;
  bool saml = false;
  bool svc = false;          // the request path is a service path
  bool setsCookie = false;   // the response has a Set-Cookie header
  bool gateway = false;      // a gateway probe, in the request or in the bounce location
  bool login = false;        // a passport login, asked for or bounced to, that is no gateway probe
  bool tgt = false;          // a ticket-granting cookie was set or sent
  bool bounce = false;       // bounces to the passport's login
  bool ticketParam = false;  // the request has a non-empty "ticket" value
  // A 302 whose Location, as written, sends a resource to the login with
  // service= and is no gateway probe.
  bool loginBounce = false;

  // The texts only bounces, ticket carriers and login bounces have, behind
  // a pointer (null when all are empty): every record keeps its facts.
  struct Texts {
    std::string ticket;  // the CAS service ticket the request carries
    std::string url;     // the request URL's text, for bounces and ticket carriers
    // For bounces: the text of a gateway probe's finding, and the service=
    // drift finding without its session and key.
    std::string gatewayDetail;
    std::optional<diag::Issue> serviceMismatch;
    // For login bounces: the origin and the finding's text.
    std::string origin;
    std::string loginBounceDetail;
  };
  std::shared_ptr<const Texts> texts;

  const std::string& ticket() const { return text(&Texts::ticket); }
  const std::string& url() const { return text(&Texts::url); }
  const std::string& gatewayDetail() const { return text(&Texts::gatewayDetail); }
  const diag::Issue* serviceMismatch() const {
    return texts && texts->serviceMismatch ? &*texts->serviceMismatch : nullptr;
  }
  const std::string& origin() const { return text(&Texts::origin); }
  const std::string& loginBounceDetail() const { return text(&Texts::loginBounceDetail); }

 private:
  const std::string& text(std::string Texts::*field) const {
    static const std::string none;
    return texts ? (*texts).*field : none;
  }
};
// Kept for as long as the record lives (capture::factsOf).
const casFacts& casFactsOf(const capture::FlowPtr& f);

// Closed (true) when no flow touches the passport or every one that does is
// a SAML one.
template <class Flows>
bool samlGated(const Flows& flows) {
  for (const capture::FlowPtr& f : flows) {
    const casFacts& x = casFactsOf(f);
    if (x.passport && !x.saml) return false;
  }
  return true;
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

// What the session rules keep of a session between flows.
std::unique_ptr<diag::SessionState> casProblems1State();
std::unique_ptr<diag::SessionState> casProblems2State();
std::unique_ptr<diag::SessionState> ssoLoginBounceChecksState();
std::unique_ptr<diag::SessionState> ctxSessionChecksState();

}  // namespace pelwin::platform
