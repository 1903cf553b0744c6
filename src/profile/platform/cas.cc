// The CAS login rules. A service without a session for the browser answers
// 302 to the passport's login with its own URL as service=; the passport
// sends the browser back with ?ticket=ST-…; the service checks the ticket
// over a back channel we never see and sets its session cookie. What can go
// wrong shows as bounces that never end, tickets used twice, service= URLs
// that do not match the request, and logins without a ticket-granting cookie.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/cookie.h"
#include "base/strings.h"
#include "capture/facts.h"
#include "profile/platform/platform.h"
#include "profile/platform/vocab.h"

namespace pelwin::platform {
namespace {

using capture::Flow;
using diag::Issue;
using diag::IssueKey;

constexpr std::string_view kNoTGTDetail =
    "passport login activity, but no TGT cookie (TGC*) in any flow's Set-Cookie or Cookie header";

Issue gatewayBounce(const session::Session& s, int64_t id, const casFacts& x) {
  return Issue{
      .Code = "cas.gateway-bounce",
      .Severity = diag::Info,
      .Title = "Gateway probe to the CAS login",
      .Detail = x.gatewayDetail(),
      .Hint = "CAS silent-auth probe: the service checks for an existing SSO session without forcing a login "
              "\u2014 expected, not a failure.",
      .SessionID = s.ID,
      .Key = fmt::format("gw/{}", id),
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
    if (casFactsOf(f).serviceMismatch()) return true;
  }
  return false;
}

// What a loop finding says: the bounces, and which of the usual causes
// have evidence.
struct LoopFacts {
  size_t bounces = 0;
  bool valFail = false;
  bool drift = false;
  bool cookieSet = false;
  bool operator==(const LoopFacts&) const = default;
};

Issue loopIssue(const session::Session& s, const std::string& origin, const LoopFacts& ev) {
  std::vector<std::string> causes;
  if (ev.valFail) {
    causes.push_back("a ticket to " + origin + " was rejected \u2014 see cas.ticket-validation-failed");
  }
  if (ev.drift) causes.push_back("the service= URL drifted \u2014 see cas.service-url-mismatch");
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
                            ev.bounces, origin),
      .Hint = std::move(hint),
      .SessionID = s.ID,
      .Key = "loop/" + origin,
  };
}

Issue valFailIssue(const session::Session& s, int64_t id, const std::string& url) {
  return Issue{
      .Code = "cas.ticket-validation-failed",
      .Severity = diag::Error,
      .Title = "CAS service ticket rejected (inferred)",
      .Detail = fmt::format("inferred (D7): flow {} requested {} carrying ?ticket=ST-\u2026, but the service answered "
                            "302 to the CAS login \u2014 the ticket arrived, the service bounced to login anyway, so "
                            "the invisible serviceValidate back-channel presumably rejected it",
                            id, url),
      .Hint = "CAS rejects the ticket when the service= URL doesn't match exactly and tickets are short-lived and "
              "single-use \u2014 check for a service= drift (cas.service-url-mismatch) or an expired passport "
              "session, then re-login.",
      .SessionID = s.ID,
      .Key = fmt::format("valfail/{}", id),
  };
}

casFacts computeCASFacts(const Flow& f) {
  casFacts x;
  casFacts::Texts t;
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
    t.ticket = serviceTicket(query);
    if (x.bounce || !t.ticket.empty()) t.url = u->string();
  }
  x.login = ((u && isPassportLoginPath(u->path)) || (loc && isPassportLoginPath(loc->path))) && !x.gateway;
  // A bounce location exists only beside a request URL.
  if (x.bounce) {
    if (x.gateway) t.gatewayDetail = fmt::format("{} -> {} (gateway=true)", t.url, loc->string());
    t.serviceMismatch = serviceURLMismatch(*u, *loc);
  }

  // The login bounce reads the Location as written, not resolved.
  if (u && x.status == 302) {
    std::string raw = f.Resp.Header.get("Location");
    if (base::toLower(raw).find("/3dpassport/login?service=") != std::string::npos) {
      auto parsed = base::Url::parse(raw);
      if (!parsed || !gatewayProbe(*parsed)) {
        x.loginBounce = true;
        t.origin = session::hostKey(*u);
        t.loginBounceDetail = u->string() + " -> " + raw;
      }
    }
  }
  if (!t.ticket.empty() || !t.url.empty() || !t.gatewayDetail.empty() || t.serviceMismatch || !t.origin.empty() ||
      !t.loginBounceDetail.empty()) {
    x.texts = std::make_shared<const casFacts::Texts>(std::move(t));
  }
  return x;
}


// The findings a bounce gives on its own: a gateway probe, a drifted
// service= URL.
void bounceIssues(const session::Session& s, int64_t id, const casFacts& x, std::vector<Issue>& out) {
  if (!x.bounce) return;
  if (x.gateway) out.push_back(gatewayBounce(s, id, x));
  if (x.serviceMismatch()) {
    out.push_back(*x.serviceMismatch());
    out.back().SessionID = s.ID;
    out.back().Key = fmt::format("svc/{}", id);
  }
}

Issue noTGT(const session::Session& s) {
  return Issue{
      .Code = "cas.no-tgt",
      .Severity = diag::Warning,
      .Title = "Passport login activity without a TGT cookie",
      .Detail = std::string(kNoTGTDetail),
      .Hint = "Without a ticket-granting cookie every visit re-authenticates \u2014 check the passport host's "
              "cookie domain/path and Secure/SameSite so the TGT is stored and sent back.",
      .SessionID = s.ID,
      .Key = "no-tgt",
  };
}

// A flow that carried a ticket: its number and request URL.
struct Carrier {
  int64_t id = 0;
  std::string url;
};

std::string replayKey(std::string_view ticket, const Carrier& first) {
  return fmt::format("replay/{}/{}", ticket.substr(0, 8), first.id);
}

Issue replay(const session::Session& s, std::string_view ticket, const Carrier& first, const Carrier& second) {
  // The ticket's first flow makes the key unique: tickets that share their
  // first eight bytes are still different findings.
  return Issue{
      .Code = "cas.ticket-replay",
      .Severity = diag::Warning,
      .Title = "CAS service ticket replayed",
      .Detail = fmt::format("ticket {} used by flow {} ({}) and flow {} ({})", ticket, first.id, first.url, second.id,
                            second.url),
      .Hint = "CAS service tickets are one-time; a second use means the redirect was replayed \u2014 check for a "
              "caching intermediary or a stuck retry.",
      .SessionID = s.ID,
      .Key = replayKey(ticket, first),
  };
}

Issue loginBounce(const session::Session& s, int64_t id, const std::string& detail) {
  return Issue{
      .Code = "cas.login-bounce",
      .Severity = diag::Warning,
      .Title = "Resource bounced to the CAS login",
      .Detail = detail,
      .Hint = "Session not established on this service host \u2014 check cross-service cookie domain/path and "
              "session affinity.",
      .FlowID = id,
      .SessionID = s.ID,
      .Key = fmt::format("sso/{}", id),
  };
}

IssueKey keyOf(std::string_view code, const session::Session& s, std::string key, int64_t flowID = 0) {
  return IssueKey{std::string(code), flowID, s.ID, std::move(key)};
}

// Whether the session's CAS checks are on: some passport flow is not a SAML
// one.
class Gate {
 public:
  // True when the gate opened or closed.
  bool added(const casFacts& x) { return x.passport && !x.saml && cas_++ == 0; }
  bool removed(const casFacts& x) { return x.passport && !x.saml && --cas_ == 0; }
  bool open() const { return cas_ > 0; }

 private:
  size_t cas_ = 0;
};

// The CAS evidence of each origin of a session, kept flow by flow. A flow
// leaving is the oldest of its origin, so it stands first in every list it
// is in.
class Origins {
 public:
  struct Flowref {
    uint64_t at;  // place in the session
    int64_t id;
  };
  struct Origin {
    size_t svc = 0;                  // service flows
    std::deque<Flowref> cookies;     // service flows that set a cookie
    std::deque<Flowref> successes;   // service flows that would prove a session after such a cookie
    std::deque<Flowref> bounces;     // service flows sent to the login, gateway probes aside
    size_t drifting = 0;             // bounces whose service= drifted
    std::deque<std::pair<Flowref, std::string>> valFail;  // with the request URL

    bool active() const { return svc > 0; }
    bool established() const {
      return !cookies.empty() && !successes.empty() && cookies.front().at < successes.back().at;
    }
    bool looping() const { return active() && bounces.size() > 2 && !established(); }
    LoopFacts loop() const {
      return {.bounces = bounces.size(), .valFail = !valFail.empty(), .drift = drifting > 0,
              .cookieSet = !cookies.empty()};
    }
  };

  // The origin the flow counts for (by the flow's host key), or none for a
  // flow without a URL.
  Origin* added(const FlowPtr& f, const casFacts& x) {
    if (!x.hasURL) return nullptr;
    Origin& o = origins_[session::hostKeyOf(f)];
    const Flowref r{next_++, f->ID};
    if (x.svc) {
      ++o.svc;
      if (x.setsCookie) o.cookies.push_back(r);
      if (!x.ticketParam && x.status >= 200 && x.status <= 299) o.successes.push_back(r);
    }
    if (x.bounce) {
      if (!x.ticket().empty()) o.valFail.emplace_back(r, x.url());
      if (x.svc && !x.gateway) {
        o.bounces.push_back(r);
        if (x.serviceMismatch()) ++o.drifting;
      }
    }
    return &o;
  }

  Origin* removed(const FlowPtr& f, const casFacts& x) {
    if (!x.hasURL) return nullptr;
    auto it = origins_.find(session::hostKeyOf(f));
    if (it == origins_.end()) return nullptr;
    Origin& o = it->second;
    auto pop = [&](auto& list) {
      if (!list.empty() && first(list).id == f->ID) list.pop_front();
    };
    if (x.svc) --o.svc;
    pop(o.cookies);
    pop(o.successes);
    if (!o.bounces.empty() && o.bounces.front().id == f->ID) {
      o.bounces.pop_front();
      if (x.serviceMismatch()) --o.drifting;
    }
    pop(o.valFail);
    return &o;
  }

  void forget(const std::string& key) { origins_.erase(key); }
  std::unordered_map<std::string, Origin>& all() { return origins_; }

 private:
  static const Flowref& first(const std::deque<Flowref>& l) { return l.front(); }
  static const Flowref& first(const std::deque<std::pair<Flowref, std::string>>& l) { return l.front().first; }

  std::unordered_map<std::string, Origin> origins_;
  uint64_t next_ = 0;
};

// Gateway probes, drifted service= URLs, a login without a TGT and replayed
// tickets; all of it only while the gate is open.
class Cas1State : public diag::SessionState {
 public:
  void added(const session::Session& s, const FlowPtr& f) override {
    const casFacts& x = casFactsOf(f);
    const bool flipped = gate_.added(x);
    Rec& r = flows_.emplace_back(Rec{f->ID, {}, x.ticket()});
    bounceIssues(s, f->ID, x, r.issues);
    for (Issue& i : r.issues) i.SessionID = s.ID;
    login_ += x.login;
    tgt_ += x.tgt;
    std::deque<Carrier>* carriers = nullptr;
    if (!x.ticket().empty()) {
      carriers = &tickets_[x.ticket()];
      carriers->push_back({f->ID, x.url()});
    }
    if (flipped) {
      refileAll(s);
      return;
    }
    if (!gate_.open()) return;
    for (const Issue& i : r.issues) put(i);
    if (carriers != nullptr && carriers->size() == 2) put(replay(s, x.ticket(), (*carriers)[0], (*carriers)[1]));
    tgtCheck(s);
  }

  void removed(const session::Session& s, const FlowPtr& f) override {
    if (flows_.empty() || flows_.front().id != f->ID) return;
    const casFacts& x = casFactsOf(f);
    const bool wasOpen = gate_.open();
    const bool flipped = gate_.removed(x);
    Rec r = std::move(flows_.front());
    flows_.pop_front();
    login_ -= x.login;
    tgt_ -= x.tgt;
    if (wasOpen) {
      for (const Issue& i : r.issues) drop(IssueKey::of(i));
    }
    if (auto it = tickets_.find(r.ticket); it != tickets_.end()) {
      // The flow was the ticket's first carrier: the replay, if any, names
      // the next two now.
      std::deque<Carrier>& carriers = it->second;
      if (wasOpen && carriers.size() >= 2) drop(keyOf("cas.ticket-replay", s, replayKey(r.ticket, carriers[0])));
      carriers.pop_front();
      if (carriers.empty()) {
        tickets_.erase(it);
      } else if (gate_.open() && carriers.size() >= 2) {
        put(replay(s, r.ticket, carriers[0], carriers[1]));
      }
    }
    if (flipped) {
      dropAll(s);
      return;
    }
    if (gate_.open()) tgtCheck(s);
  }

 private:
  struct Rec {
    int64_t id;
    std::vector<Issue> issues;  // its gateway and service= findings
    std::string ticket;
  };

  // Only a live capture can vouch for a missing cookie: HAR files from
  // other tools often leave cookies out.
  void tgtCheck(const session::Session& s) {
    if (login_ > 0 && tgt_ == 0 && !s.Clientless()) {
      if (!noTGT_) put(noTGT(s));
      noTGT_ = true;
    } else if (noTGT_) {
      drop(keyOf("cas.no-tgt", s, "no-tgt"));
      noTGT_ = false;
    }
  }

  void refileAll(const session::Session& s) {
    for (const Rec& r : flows_) {
      for (const Issue& i : r.issues) put(i);
    }
    for (const auto& [ticket, carriers] : tickets_) {
      if (carriers.size() >= 2) put(replay(s, ticket, carriers[0], carriers[1]));
    }
    tgtCheck(s);
  }

  void dropAll(const session::Session& s) {
    for (const Rec& r : flows_) {
      for (const Issue& i : r.issues) drop(IssueKey::of(i));
    }
    for (const auto& [ticket, carriers] : tickets_) {
      if (carriers.size() >= 2) drop(keyOf("cas.ticket-replay", s, replayKey(ticket, carriers[0])));
    }
    if (noTGT_) drop(keyOf("cas.no-tgt", s, "no-tgt"));
    noTGT_ = false;
  }

  Gate gate_;
  std::deque<Rec> flows_;
  size_t login_ = 0, tgt_ = 0;
  bool noTGT_ = false;
  std::unordered_map<std::string, std::deque<Carrier>> tickets_;
};

// A rule over the CAS evidence of each origin: the evidence and the gate
// are kept here, the rule says what a flow brings and takes along and
// refiles an origin whose evidence changed.
class OriginRule : public diag::SessionState {
 public:
  void added(const session::Session& s, const FlowPtr& f) override {
    const casFacts& x = casFactsOf(f);
    const bool flipped = gate_.added(x);
    const std::string& key = session::hostKeyOf(f);
    Origins::Origin* o = origins_.added(f, x);
    if (o != nullptr) joined(s, key, *o, f, x);
    refile(s, flipped, key, o);
  }

  void removed(const session::Session& s, const FlowPtr& f) override {
    const casFacts& x = casFactsOf(f);
    const bool flipped = gate_.removed(x);
    const std::string& key = session::hostKeyOf(f);
    Origins::Origin* o = origins_.removed(f, x);
    if (o != nullptr) {
      left(s, key, f);
      if (s.host(key) == nullptr) {
        gone(s, key);
        origins_.forget(key);
        o = nullptr;
      }
    }
    refile(s, flipped, key, o);
  }

 protected:
  // The flow has joined the origin's evidence, or left it.
  virtual void joined(const session::Session& s, const std::string& key, const Origins::Origin& o,
                      const FlowPtr& f, const casFacts& x) = 0;
  virtual void left(const session::Session& s, const std::string& key, const FlowPtr& f) = 0;
  // The origin's last flow has left.
  virtual void gone(const session::Session& s, const std::string& key) = 0;
  virtual void update(const session::Session& s, const std::string& key, const Origins::Origin& o) = 0;

  Gate gate_;

 private:
  void refile(const session::Session& s, bool flipped, const std::string& key, const Origins::Origin* o) {
    if (flipped) {
      for (auto& [k, origin] : origins_.all()) update(s, k, origin);
    } else if (o != nullptr) {
      update(s, key, *o);
    }
  }

  Origins origins_;
};

// Login loops and rejected tickets per origin, while the gate is open and
// the origin has service flows.
class Cas2State : public OriginRule {
 protected:
  void joined(const session::Session& s, const std::string& key, const Origins::Origin& o, const FlowPtr& f,
              const casFacts& x) override {
    // A new rejected ticket of an origin already filed.
    if (filed_[key].on && !o.valFail.empty() && o.valFail.back().first.id == f->ID) {
      put(valFailIssue(s, f->ID, x.url()));
    }
  }

  void left(const session::Session& s, const std::string&, const FlowPtr& f) override {
    drop(keyOf("cas.ticket-validation-failed", s, fmt::format("valfail/{}", f->ID)));
  }

  void gone(const session::Session& s, const std::string& key) override {
    drop(keyOf("cas.redirect-loop", s, "loop/" + key));
    filed_.erase(key);
  }

  void update(const session::Session& s, const std::string& key, const Origins::Origin& o) override {
    Filed& shown = filed_[key];
    const bool on = gate_.open() && o.active();
    if (on != shown.on) {
      for (const auto& [r, url] : o.valFail) {
        if (on) {
          put(valFailIssue(s, r.id, url));
        } else {
          drop(keyOf("cas.ticket-validation-failed", s, fmt::format("valfail/{}", r.id)));
        }
      }
      shown.on = on;
    }
    std::optional<LoopFacts> loop;
    if (on && o.looping()) loop = o.loop();
    if (loop == shown.loop) return;
    if (loop) {
      put(loopIssue(s, key, *loop));
    } else {
      drop(keyOf("cas.redirect-loop", s, "loop/" + key));
    }
    shown.loop = loop;
  }

 private:
  struct Filed {
    bool on = false;  // the origin's findings are filed
    std::optional<LoopFacts> loop;
  };
  std::unordered_map<std::string, Filed> filed_;
};

// Bounces of a resource to the login, but for origins whose loop the
// redirect-loop finding already covers.
class BounceState : public OriginRule {
 protected:
  void joined(const session::Session& s, const std::string& key, const Origins::Origin&, const FlowPtr& f,
              const casFacts& x) override {
    if (!x.loginBounce) return;
    Shown& shown = shown_[key];
    shown.bounces.push_back(loginBounce(s, f->ID, x.loginBounceDetail()));
    if (shown.on) put(shown.bounces.back());
  }

  void left(const session::Session&, const std::string& key, const FlowPtr& f) override {
    auto it = shown_.find(key);
    if (it == shown_.end() || it->second.bounces.empty() || it->second.bounces.front().FlowID != f->ID) return;
    if (it->second.on) drop(IssueKey::of(it->second.bounces.front()));
    it->second.bounces.pop_front();
  }

  void gone(const session::Session&, const std::string& key) override { shown_.erase(key); }

  void update(const session::Session&, const std::string& key, const Origins::Origin& o) override {
    Shown& shown = shown_[key];
    const bool on = !(gate_.open() && o.looping());
    if (on == shown.on) return;
    for (const Issue& i : shown.bounces) {
      if (on) {
        put(i);
      } else {
        drop(IssueKey::of(i));
      }
    }
    shown.on = on;
  }

 private:
  struct Shown {
    bool on = true;  // the origin's bounces are filed
    std::deque<Issue> bounces;
  };
  std::unordered_map<std::string, Shown> shown_;
};

}  // namespace

const casFacts& casFactsOf(const FlowPtr& f) {
  return capture::factsOf<casFacts>(f, computeCASFacts);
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
    bounceIssues(s, f.ID, x, out);
    if (!x.ticket().empty()) tickets[x.ticket()].emplace_back(&f, &x);
  }
  if (!anyCAS) return {};
  // Only a live capture can vouch for a missing cookie: HAR files from
  // other tools often leave cookies out.
  if (login && !tgt && !s.Clientless()) out.push_back(noTGT(s));
  for (const auto& [ticket, flows] : tickets) {
    if (flows.size() < 2) continue;
    const auto [first, firstFacts] = flows[0];
    const auto [second, secondFacts] = flows[1];
    out.push_back(replay(s, ticket, {first->ID, firstFacts->url()}, {second->ID, secondFacts->url()}));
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
    if (ev.looping()) {
      out.push_back(loopIssue(s, origin,
                              {.bounces = ev.bounces.size(),
                               .valFail = !ev.valFail.empty(),
                               .drift = bounceServiceDrift(ev.bounces),
                               .cookieSet = ev.cookieSet}));
    }
    for (const FlowPtr& f : ev.valFail) out.push_back(valFailIssue(s, f->ID, casFactsOf(f).url()));
  }
  return out;
}

std::vector<Issue> ssoLoginBounceChecks(const session::Session& s) {
  std::vector<Issue> out;
  // A closed SAML gate leaves this empty, so such sessions still get every
  // bounce reported here.
  std::set<std::string> loops = casLoopHosts(s);
  for (const FlowPtr& fp : s.Flows) {
    const casFacts& x = casFactsOf(fp);
    if (!x.loginBounce || loops.contains(x.origin())) continue;
    out.push_back(loginBounce(s, fp->ID, x.loginBounceDetail()));
  }
  return out;
}

std::unique_ptr<diag::SessionState> casProblems1State() { return std::make_unique<Cas1State>(); }
std::unique_ptr<diag::SessionState> casProblems2State() { return std::make_unique<Cas2State>(); }
std::unique_ptr<diag::SessionState> ssoLoginBounceChecksState() { return std::make_unique<BounceState>(); }

}  // namespace pelwin::platform
