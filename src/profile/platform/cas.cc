// The CAS login rules. A service without a session for the browser answers
// 302 to the passport's login with its own URL as service=; the passport
// sends the browser back with ?ticket=ST-…; the service checks the ticket
// over a back channel we never see and sets its session cookie. What can go
// wrong shows as bounces that never end, tickets used twice, service= URLs
// that do not match the request, and logins without a ticket-granting cookie.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/cookie.h"
#include "base/strings.h"
#include "diag/memo.h"
#include "profile/platform/platform.h"
#include "profile/platform/vocab.h"

namespace pelwin::platform {
namespace {

using capture::Flow;
using diag::Issue;

constexpr std::string_view kNoTGTDetail =
    "passport login activity, but no TGT cookie (TGC*) in any flow's Set-Cookie or Cookie header";

Issue gatewayBounce(const session::Session& s, const Flow& f, const casFacts& x) {
  return Issue{
      .Code = "cas.gateway-bounce",
      .Severity = diag::Info,
      .Title = "Gateway probe to the CAS login",
      .Detail = x.gatewayDetail,
      .Hint = "CAS silent-auth probe: the service checks for an existing SSO session without forcing a login "
              "\u2014 expected, not a failure.",
      .SessionID = s.ID,
      .Key = fmt::format("gw/{}", f.ID),
  };
}

bool isTGTName(std::string_view name) { return name.starts_with("TGC"); }

// A cookie's name is a part of its line as written, so a line without "TGC"
// names no TGT cookie and need not be parsed.
bool mayNameTGT(std::string_view line) { return line.find("TGC") != std::string_view::npos; }

bool hasTGTIn(const Flow& f) {
  for (const std::string& line : f.Resp.Header.values("Set-Cookie")) {
    if (!mayNameTGT(line)) continue;
    auto c = base::parseSetCookie(line);
    if (c && isTGTName(c->name)) return true;
  }
  for (const std::string& line : f.Req.Header.values("Cookie")) {
    if (!mayNameTGT(line)) continue;
    auto cs = base::parseCookieHeader(line);
    if (!cs) continue;
    for (const base::Cookie& c : *cs) {
      if (isTGTName(c.name)) return true;
    }
  }
  return false;
}

// The service= URL of a bounce, when it is an absolute URL.
std::optional<base::Url> serviceParam(const base::Url& loc, std::string* raw = nullptr) {
  std::string svc = loc.query().get("service");
  if (svc.empty()) return std::nullopt;
  auto su = base::Url::parse(svc);
  if (!su || su->scheme.empty()) return std::nullopt;
  if (raw != nullptr) *raw = std::move(svc);
  return std::move(*su);
}

bool sameService(const base::Url& a, const base::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.path == b.path;
}

// The finding about a bounce whose service= URL is not the request URL,
// without its session and key; none when they match.
std::optional<Issue> serviceURLMismatch(const base::Url& u, const base::Url& loc) {
  std::string raw;
  std::optional<base::Url> su = serviceParam(loc, &raw);
  if (!su || sameService(*su, u)) return std::nullopt;
  Issue i{.Code = "cas.service-url-mismatch", .Severity = diag::Warning};
  if (base::equalFold(su->scheme, u.scheme) && base::equalFold(su->host, u.host) &&
      base::equalFold(su->path, u.path)) {
    i.Title = "service= URL case drift";
    i.Detail = fmt::format("service={} vs request {}: identical modulo case", raw, u.string());
    i.Hint = "Platform service URLs are case-sensitive in the field; with a case drift CAS will not match the "
             "ticket to the request \u2014 make the bounce target's case match the request URL exactly.";
    return i;
  }
  std::vector<std::string_view> parts;
  if (su->scheme != u.scheme) parts.push_back("scheme");
  if (su->hostname() != u.hostname()) parts.push_back("host");
  if (su->port() != u.port()) parts.push_back("port");
  if (su->path != u.path) parts.push_back("path");
  i.Title = "service= URL drift";
  i.Detail = fmt::format("service={} vs request {}: differ in {}", raw, u.string(), fmt::join(parts, ", "));
  i.Hint = "CAS validates the ticket against exactly this service URL; scheme/host/port/path drift (trailing "
           "slash included) breaks the handshake \u2014 make the bounce target match the request URL exactly.";
  return i;
}

// A bounce drifts exactly when it has a service= finding.
bool bounceServiceDrift(const std::vector<capture::FlowPtr>& bounces) {
  for (const capture::FlowPtr& f : bounces) {
    if (casFactsOf(f).serviceMismatch) return true;
  }
  return false;
}

Issue loopIssue(const session::Session& s, const std::string& origin, const casEvidence& ev) {
  std::vector<std::string> causes;
  if (!ev.valFail.empty()) {
    causes.push_back("a ticket to " + origin + " was rejected \u2014 see cas.ticket-validation-failed");
  }
  if (bounceServiceDrift(ev.bounces)) causes.push_back("the service= URL drifted \u2014 see cas.service-url-mismatch");
  if (!ev.cookieSet) causes.push_back("no service-local session cookie was set by " + origin + " in this session");
  std::string hint = causes.empty()
                         ? "no co-evidence held among the usual root causes \u2014 inspect the passport handshake "
                           "and the service host's cookie handling by hand"
                         : fmt::format("root causes by co-evidence: {}", fmt::join(causes, "; "));
  return Issue{
      .Code = "cas.redirect-loop",
      .Severity = diag::Error,
      .Title = "CAS redirect loop to the login server",
      .Detail = fmt::format("{} bounces from {} to the CAS login without the service session being established",
                            ev.bounces.size(), origin),
      .Hint = std::move(hint),
      .SessionID = s.ID,
      .Key = "loop/" + origin,
  };
}

Issue valFailIssue(const session::Session& s, const FlowPtr& f) {
  return Issue{
      .Code = "cas.ticket-validation-failed",
      .Severity = diag::Error,
      .Title = "CAS service ticket rejected (inferred)",
      .Detail = fmt::format("inferred (D7): flow {} requested {} carrying ?ticket=ST-\u2026, but the service answered "
                            "302 to the CAS login \u2014 the ticket arrived, the service bounced to login anyway, so "
                            "the invisible serviceValidate back-channel presumably rejected it",
                            f->ID, casFactsOf(f).url),
      .Hint = "CAS rejects the ticket when the service= URL doesn't match exactly and tickets are short-lived and "
              "single-use \u2014 check for a service= drift (cas.service-url-mismatch) or an expired passport "
              "session, then re-login.",
      .SessionID = s.ID,
      .Key = fmt::format("valfail/{}", f->ID),
  };
}

casFacts computeCASFacts(const Flow& f) {
  casFacts x;
  const std::optional<base::Url>& u = f.Req.URL;
  const std::optional<base::Url> loc = resolvedLocation(f);
  x.hasURL = u.has_value();
  x.status = f.Resp.StatusCode;
  x.passport = (u && isPassportPath(u->path)) || (loc && isPassportPath(loc->path));
  if (x.passport) x.saml = (u && samlInURL(*u)) || (loc && samlInURL(*loc));
  x.setsCookie = !f.Resp.Header.values("Set-Cookie").empty();
  x.tgt = hasTGTIn(f);
  x.bounce = bouncesToLogin(loc);
  x.gateway = loc && gatewayProbe(*loc);
  if (u) {
    const base::Values query = u->query();
    x.gateway = x.gateway || gatewayProbe(query);
    x.svc = isServicePath(u->path);
    x.ticketParam = !query.get("ticket").empty();
    x.ticket = serviceTicket(query);
    if (x.bounce || !x.ticket.empty()) x.url = u->string();
  }
  x.login = ((u && isPassportLoginPath(u->path)) || (loc && isPassportLoginPath(loc->path))) && !x.gateway;
  // A bounce location exists only beside a request URL.
  if (x.bounce) {
    if (x.gateway) x.gatewayDetail = fmt::format("{} -> {} (gateway=true)", x.url, loc->string());
    x.serviceMismatch = serviceURLMismatch(*u, *loc);
  }

  // The login bounce reads the Location as written, not resolved.
  if (u && x.status == 302) {
    std::string raw = f.Resp.Header.get("Location");
    if (base::toLower(raw).find("/3dpassport/login?service=") != std::string::npos) {
      auto parsed = base::Url::parse(raw);
      if (!parsed || !gatewayProbe(*parsed)) {
        x.loginBounce = true;
        x.origin = session::hostKey(*u);
        x.loginBounceDetail = u->string() + " -> " + raw;
      }
    }
  }
  return x;
}

}  // namespace

const casFacts& casFactsOf(const FlowPtr& f) {
  thread_local diag::FlowMemo<casFacts> memo;
  return memo.get(f, computeCASFacts);
}

bool casSAMLGatedFlows(std::span<const FlowPtr> flows) { return samlGated(flows); }

bool casSAMLGated(const session::Session& s) { return samlGated(s.Flows); }

std::vector<Issue> casProblems1(const session::Session& s) {
  std::vector<Issue> out;
  if (s.Flows.empty()) return out;
  bool anyCAS = false;       // a passport flow that is not a SAML one
  bool login = false;        // a login without a gateway probe
  bool tgt = false;          // a ticket-granting cookie went by
  // Ticket to the flows that carried it; the views point into the facts of
  // flows the session holds.
  std::map<std::string_view, std::vector<std::pair<const Flow*, const casFacts*>>> tickets;
  for (const FlowPtr& fp : s.Flows) {
    const Flow& f = *fp;
    const casFacts& x = casFactsOf(fp);
    if (x.passport && !x.saml) anyCAS = true;
    if (x.login) login = true;
    if (x.tgt) tgt = true;
    if (x.bounce) {
      if (x.gateway) out.push_back(gatewayBounce(s, f, x));
      if (x.serviceMismatch) {
        out.push_back(*x.serviceMismatch);
        out.back().SessionID = s.ID;
        out.back().Key = fmt::format("svc/{}", f.ID);
      }
    }
    if (!x.ticket.empty()) tickets[x.ticket].emplace_back(&f, &x);
  }
  if (!anyCAS) return {};
  // Only a live capture can vouch for a missing cookie: HAR files from
  // other tools often leave cookies out.
  if (login && !tgt && !s.Clientless()) {
    out.push_back(Issue{
        .Code = "cas.no-tgt",
        .Severity = diag::Warning,
        .Title = "Passport login activity without a TGT cookie",
        .Detail = std::string(kNoTGTDetail),
        .Hint = "Without a ticket-granting cookie every visit re-authenticates \u2014 check the passport host's "
                "cookie domain/path and Secure/SameSite so the TGT is stored and sent back.",
        .SessionID = s.ID,
        .Key = "no-tgt",
    });
  }
  for (const auto& [ticket, flows] : tickets) {
    if (flows.size() < 2) continue;
    const auto [first, firstFacts] = flows[0];
    const auto [second, secondFacts] = flows[1];
    // The ticket's first flow makes the key unique: tickets that share
    // their first eight bytes are still different findings.
    out.push_back(Issue{
        .Code = "cas.ticket-replay",
        .Severity = diag::Warning,
        .Title = "CAS service ticket replayed",
        .Detail = fmt::format("ticket {} used by flow {} ({}) and flow {} ({})", ticket, first->ID,
                              firstFacts->url, second->ID, secondFacts->url),
        .Hint = "CAS service tickets are one-time; a second use means the redirect was replayed \u2014 check for a "
                "caching intermediary or a stuck retry.",
        .SessionID = s.ID,
        .Key = fmt::format("replay/{}/{}", ticket.substr(0, 8), first->ID),
    });
  }
  return out;
}

std::vector<Issue> casProblems2(const session::Session& s) {
  std::vector<Issue> out;
  if (s.Flows.empty() || samlGated(s.Flows)) return out;
  for (const std::string& origin : s.hostOrder) {
    const session::hostState* h = s.host(origin);
    if (h == nullptr) continue;
    casEvidence ev = deriveCAS(h->flows);
    if (!ev.active) continue;
    if (ev.looping()) out.push_back(loopIssue(s, origin, ev));
    for (const FlowPtr& f : ev.valFail) out.push_back(valFailIssue(s, f));
  }
  return out;
}

std::vector<Issue> ssoLoginBounceChecks(const session::Session& s) {
  std::vector<Issue> out;
  // A closed SAML gate leaves this empty, so such sessions still get every
  // bounce reported here.
  std::set<std::string> loops = casLoopHosts(s);
  for (const FlowPtr& fp : s.Flows) {
    const Flow& f = *fp;
    const casFacts& x = casFactsOf(fp);
    if (!x.loginBounce || loops.contains(x.origin)) continue;
    out.push_back(Issue{
        .Code = "cas.login-bounce",
        .Severity = diag::Warning,
        .Title = "Resource bounced to the CAS login",
        .Detail = x.loginBounceDetail,
        .Hint = "Session not established on this service host \u2014 check cross-service cookie domain/path and "
                "session affinity.",
        .FlowID = f.ID,
        .SessionID = s.ID,
        .Key = fmt::format("sso/{}", f.ID),
    });
  }
  return out;
}

}  // namespace pelwin::platform
