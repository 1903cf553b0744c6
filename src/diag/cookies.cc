// Cookie traffic compared with what the session's jar expected and with the
// rules browsers apply to Set-Cookie lines, and sessions that wander
// between backends of one host.
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "base/cookie.h"
#include "base/quote.h"
#include "base/strings.h"
#include "capture/facts.h"
#include "diag/rules.h"

namespace pelwin::diag {
namespace {

using session::FlowPtr;

constexpr Variant kJSessionFlip{
    "affinity.flip", Warning, "JSESSIONID value changed",
    "The session moved to a different backend (or the app reissued it) — sticky-state requests (in-memory "
    "session data, partial uploads) may fail; check LB stickiness and the app's session handling."};
constexpr Variant kServerFlip{
    "affinity.flip", Warning, "Backend IP changed for host",
    "No sticky cookie in evidence (HAR strips them) — the serverIPAddress set is the affinity signal; expect "
    "sticky state to reload or be lost when the LB rotates backends."};
constexpr Variant kJarMismatch{
    "cookie.jar-mismatch", Warning, "Jar cookie missing from request",
    "The client dropped the cookie (expiry, domain/path rejection, or the app reissued state) — compare the "
    "request Cookie header with the Set-Cookie that created it."};
constexpr Variant kDomainMismatch{
    "cookie.domain-mismatch", Warning, "Set-Cookie Domain does not match request host",
    "Browsers reject a Set-Cookie whose Domain does not domain-match (RFC 6265) the request host — fix the "
    "Domain attribute or the virtual-host layout."};
constexpr Variant kSameSiteNone{
    "cookie.samesite-none-insecure", Warning, "SameSite=None without Secure",
    "Browsers reject SameSite=None unless Secure is also set — add Secure, which means the cookie only travels "
    "over https."};
constexpr Variant kMissingSecure{
    "cookie.missing-secure", Warning, "Set-Cookie without Secure on https",
    "Add the Secure attribute so the cookie cannot be sent in cleartext; a session cookie without it is a "
    "downgrade risk."};
constexpr Variant kShadow{
    "cookie.shadow", Warning, "Same cookie name set on two paths",
    "The client sends only the most-specific-path match; if the app reads the value from the other path, it "
    "sees the shadowed one."};
constexpr Variant kHARDegraded{
    "cookie.har-degraded", Info, "No cookies in capture (HAR stripped them)",
    "Chrome strips cookies when exporting HAR — cookie diagnostics degrade on this capture; re-capture through "
    "the live proxy for cookie-level questions."};

// RFC 6265 domain-match of a Domain attribute, with or without its leading
// dot, in any letter case.
bool domainMatch(std::string_view host, std::string_view domain) {
  if (domain.starts_with('.')) domain.remove_prefix(1);
  const std::string h = base::toLower(host);
  const std::string d = base::toLower(domain);
  if (h == d) return true;
  return h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.';
}

// RFC 6265 section 5.1.4: the request path up to its last "/".
std::string defaultCookiePath(const base::Url& u) {
  const std::string& p = u.path;
  if (p.empty() || p[0] != '/') return "/";
  size_t i = p.rfind('/');
  if (i == 0) return "/";
  return p.substr(0, i);
}

// One Set-Cookie line's place among the paths a cookie name was set with.
struct CookiePath {
  std::string name;
  std::string domain;  // the Domain attribute or the request host, lower-cased
  std::string path;    // the Path attribute or the request's default path
};

// What the cookie rules read from one record, all of it a function of the
// record alone.
struct FlowFacts {
  bool sentCookies = false;  // a Cookie value parsed
  bool setCookies = false;   // a Set-Cookie line parsed
  struct Cookies {
    std::string jsessionID;         // the value of the first JSESSIONID the request carried
    std::vector<std::string> sent;  // names the request carried, distinct
    // The findings about the response's Set-Cookie lines, in line order,
    // without the session filled in.
    std::vector<Issue> lineIssues;
    std::vector<CookiePath> paths;
    bool empty() const { return jsessionID.empty() && sent.empty() && lineIssues.empty() && paths.empty(); }
  };
  // Null when all are empty: every record keeps its facts, and many carry
  // no cookie at all.
  std::shared_ptr<const Cookies> cookies;

  const std::string& jsessionID() const { return part().jsessionID; }
  const std::vector<std::string>& sent() const { return part().sent; }
  const std::vector<Issue>& lineIssues() const { return part().lineIssues; }
  const std::vector<CookiePath>& paths() const { return part().paths; }

 private:
  const Cookies& part() const {
    static const Cookies none;
    return cookies ? *cookies : none;
  }
};

// "Method URL", as findings name a request. Not kept with the facts: every
// record keeps its facts, and only findings read it.
std::string requestText(const capture::Flow& f) { return fmt::format("{} {}", f.Req.Method, urlString(f.Req.URL)); }

FlowFacts computeFacts(const capture::Flow& f) {
  FlowFacts facts;
  FlowFacts::Cookies out;
  auto done = [&] {
    if (!out.empty()) facts.cookies = std::make_shared<const FlowFacts::Cookies>(std::move(out));
    return std::move(facts);
  };
  // Cookie values that do not parse are passed over.
  bool sawJSessionID = false;
  for (const std::string& v : f.Req.Header.values("Cookie")) {
    auto cookies = base::parseCookieHeader(v);
    if (!cookies) continue;
    if (!cookies->empty()) facts.sentCookies = true;
    for (base::Cookie& c : *cookies) {
      if (!sawJSessionID && c.name == "JSESSIONID") {
        out.jsessionID = std::move(c.value);
        sawJSessionID = true;
      }
      out.sent.push_back(std::move(c.name));
    }
  }
  std::sort(out.sent.begin(), out.sent.end());
  out.sent.erase(std::unique(out.sent.begin(), out.sent.end()), out.sent.end());

  if (!f.Req.URL) return done();
  const base::Url& u = *f.Req.URL;
  const std::string host = hostOf(u);
  const std::string request = f.Resp.Header.has("Set-Cookie") ? requestText(f) : std::string();
  const bool https = u.scheme == "https";
  for (const std::string& line : f.Resp.Header.values("Set-Cookie")) {
    auto c = base::parseSetCookie(line);
    if (!c) continue;
    facts.setCookies = true;
    const std::string key = host + "/" + c->name;
    if (!c->domain.empty() && !domainMatch(host, c->domain)) {
      out.lineIssues.push_back(issueOf(kDomainMismatch, 0, {},
                                       fmt::format("{}: {} set with Domain={}, but the request host is {}", request,
                                                   base::quote(c->name), base::quote(c->domain), host),
                                       key));
    }
    // The raw text, not the parsed attribute: a browser that drops the
    // cookie for this reads the line as written.
    if (!c->secure && base::toLower(c->raw).find("samesite=none") != std::string::npos) {
      out.lineIssues.push_back(
          issueOf(kSameSiteNone, 0, {},
                  fmt::format("{}: {} set with SameSite=None but no Secure", request, base::quote(c->name)), key));
    }
    if (https && !c->secure) {
      out.lineIssues.push_back(issueOf(
          kMissingSecure, 0, {},
          fmt::format("{}: {} set without Secure on an https request", request, base::quote(c->name)), key));
    }
    out.paths.push_back(CookiePath{
        .name = c->name,
        .domain = c->domain.empty() ? host : base::toLower(c->domain),
        .path = c->path.empty() ? defaultCookiePath(u) : c->path,
    });
  }
  return done();
}

const FlowFacts& factsOf(const FlowPtr& f) {
  return capture::factsOf<FlowFacts>(f, computeFacts);
}

Issue jsessionFlip(const session::Session& s, const std::string& host, std::string_view prev, std::string_view id) {
  return issueOf(kJSessionFlip, 0, s.ID,
                 fmt::format("{}: JSESSIONID went {} -> {} between two flows to the host", host, base::quote(prev),
                             base::quote(id)),
                 host + "JSESSIONID");
}

Issue serverFlip(const session::Session& s, const std::string& host, const std::vector<std::string>& ips) {
  return issueOf(kServerFlip, 0, s.ID,
                 fmt::format("{}: answered by {} distinct backends: {}", host, ips.size(), fmt::join(ips, ", ")),
                 host + "ServerIP");
}

template <class Cookies>
void jarMismatches(const session::Session& s, const capture::Flow& f, const FlowFacts& facts, const Cookies& expected,
                   std::vector<Issue>& out) {
  std::string request;  // made for the first mismatch: most flows have none
  for (const base::Cookie& c : expected) {
    if (std::find(facts.sent().begin(), facts.sent().end(), c.name) != facts.sent().end()) continue;
    if (request.empty()) request = requestText(f);
    out.push_back(issueOf(kJarMismatch, 0, s.ID,
                          fmt::format("{}: jar would send {}={}, but the request carried no such cookie",
                                      request, c.name, base::quote(c.value)),
                          fmt::format("{}/{}", f.ID, c.name)));
  }
}

// `paths` sorted byte-wise, two at least.
template <class Paths>
Issue shadow(const session::Session& s, std::string_view name, std::string_view domain, const Paths& paths) {
  // The first of the greatest length, in that order.
  std::string_view longest = *paths.begin();
  for (std::string_view p : paths) {
    if (p.size() > longest.size()) longest = p;
  }
  std::vector<std::string_view> list(paths.begin(), paths.end());
  return issueOf(kShadow, 0, s.ID,
                 fmt::format("cookie {} on domain {} was set with paths {} — for URLs under {} the more "
                             "specific value wins and shadows the shorter path",
                             base::quote(name), domain, fmt::join(list, ", "), longest),
                 fmt::format("{}/{}", domain, name));
}

Issue harDegraded(const session::Session& s) {
  return issueOf(kHARDegraded, 0, s.ID,
                 fmt::format("no Set-Cookie response and no Cookie request header across all {} flows of "
                             "the session",
                             s.Flows.size()),
                 "banner");
}

// Per host: the runs of equal JSESSIONID values its flows carried (flows
// without one left out), and how many backends the finding named.
class AffinityState : public SessionState {
 public:
  void added(const session::Session& s, const FlowPtr& f) override {
    if (!f->Req.URL) return;
    const std::string& key = session::hostKeyOf(f);
    Host& h = hosts_[key];
    const std::string& id = factsOf(f).jsessionID();
    if (!id.empty()) {
      if (h.runs.empty() || h.runs.back().first != id) {
        h.runs.emplace_back(id, 1);
      } else {
        ++h.runs.back().second;
      }
    }
    update(s, key, h);
  }

  void removed(const session::Session& s, const FlowPtr& f) override {
    if (!f->Req.URL) return;
    const std::string& key = session::hostKeyOf(f);
    auto it = hosts_.find(key);
    if (it == hosts_.end()) return;
    Host& h = it->second;
    // The host's oldest flow: its value, if any, is the first run's.
    if (!factsOf(f).jsessionID().empty() && !h.runs.empty() && --h.runs.front().second == 0) h.runs.pop_front();
    if (s.host(key) == nullptr) {
      drop({std::string(kJSessionFlip.Code), 0, s.ID, key + "JSESSIONID"});
      drop({std::string(kServerFlip.Code), 0, s.ID, key + "ServerIP"});
      hosts_.erase(it);
      return;
    }
    update(s, key, h);
  }

 private:
  struct Host {
    std::deque<std::pair<std::string, size_t>> runs;
    bool flip = false;     // a flip finding is filed, from one value to the other
    std::string from, to;
    size_t ips = 0;        // backends the filed finding names
  };

  void update(const session::Session& s, const std::string& key, Host& h) {
    // Only the first change counts: later ones usually follow from it.
    if (h.runs.size() >= 2) {
      if (!h.flip || h.from != h.runs[0].first || h.to != h.runs[1].first) {
        h.from = h.runs[0].first;
        h.to = h.runs[1].first;
        h.flip = true;
        put(jsessionFlip(s, key, h.from, h.to));
      }
    } else if (h.flip) {
      drop({std::string(kJSessionFlip.Code), 0, s.ID, key + "JSESSIONID"});
      h.flip = false;
    }
    // A host keeps every backend it has seen while it has flows.
    const std::vector<std::string>& ips = s.host(key)->serverIPs;
    if (ips.size() >= 2 && ips.size() != h.ips) {
      put(serverFlip(s, key, ips));
      h.ips = ips.size();
    }
  }

  std::unordered_map<std::string, Host> hosts_;
};

// What the cookie rule keeps per flow, so that it can take back what the
// flow gave when the flow leaves.
class CookieState : public SessionState {
 public:
  void added(const session::Session& s, const FlowPtr& f) override {
    Flow& rec = flows_.emplace_back();
    rec.id = f->ID;
    rec.client = !f->ClientIP.empty();
    clients_ += rec.client;
    if (f->Req.URL) {
      const FlowFacts& facts = factsOf(f);
      rec.url = true;
      rec.sent = facts.sentCookies;
      rec.set = facts.setCookies;
      sent_ += rec.sent;
      set_ += rec.set;
      std::vector<Issue> jar;
      if (auto it = s.expected.find(f->ID); it != s.expected.end()) jarMismatches(s, *f, facts, it->second, jar);
      for (Issue& i : jar) {
        rec.more().jar.push_back(IssueKey::of(i));
        put(std::move(i));
      }
      // Of several lines with one code and key the latest stands, also
      // across flows.
      for (const Issue& line : facts.lineIssues()) {
        std::deque<Line>& providers = lines_[{line.Code, line.Key}];
        Issue i = line;
        i.SessionID = s.ID;
        if (!providers.empty() && providers.back().flow == f->ID) {
          providers.back().issue = i;
        } else {
          providers.push_back({f->ID, i});
          rec.more().lines.emplace_back(line.Code, line.Key);
        }
        put(std::move(i));
      }
      for (const CookiePath& p : facts.paths()) {
        std::map<std::string, size_t>& paths = shadows_[{p.name, p.domain}];
        if (paths[p.path]++ == 0) shadowChanged(s, p.name, p.domain, paths);
        rec.more().paths.push_back(p);
      }
    }
    degraded(s);
  }

  void removed(const session::Session& s, const FlowPtr& f) override {
    if (flows_.empty() || flows_.front().id != f->ID) return;
    Flow rec = std::move(flows_.front());
    flows_.pop_front();
    clients_ -= rec.client;
    sent_ -= rec.sent;
    set_ -= rec.set;
    if (rec.given) takeBack(s, rec.id, *rec.given);
    degraded(s);
  }

 private:
  // What a flow gave besides its counts, that it takes back as it leaves.
  struct Given {
    std::vector<IssueKey> jar;
    std::vector<std::pair<std::string, std::string>> lines;  // (code, key) of findings it first gave
    std::vector<CookiePath> paths;
  };
  struct Flow {
    int64_t id = 0;
    bool client = false, url = false, sent = false, set = false;
    // Null while the flow gave nothing more, as most do: one is kept per
    // flow of the session.
    std::unique_ptr<Given> given;
    Given& more() {
      if (!given) given = std::make_unique<Given>();
      return *given;
    }
  };
  struct Line {
    int64_t flow;
    Issue issue;
  };

  void takeBack(const session::Session& s, int64_t id, const Given& rec) {
    for (const IssueKey& k : rec.jar) drop(k);
    for (const auto& [code, key] : rec.lines) {
      auto it = lines_.find({code, key});
      if (it == lines_.end()) continue;
      std::deque<Line>& providers = it->second;
      if (!providers.empty() && providers.front().flow == id) providers.pop_front();
      if (providers.empty()) {
        drop({code, 0, s.ID, key});
        lines_.erase(it);
      }
    }
    for (const CookiePath& p : rec.paths) {
      auto it = shadows_.find({p.name, p.domain});
      if (it == shadows_.end()) continue;
      std::map<std::string, size_t>& paths = it->second;
      auto path = paths.find(p.path);
      if (path == paths.end() || --path->second > 0) continue;
      paths.erase(path);
      shadowChanged(s, p.name, p.domain, paths);
      if (paths.empty()) shadows_.erase(it);
    }
  }

  void shadowChanged(const session::Session& s, const std::string& name, const std::string& domain,
                     const std::map<std::string, size_t>& paths) {
    if (paths.size() >= 2) {
      std::vector<std::string_view> list;
      for (const auto& [p, _] : paths) list.push_back(p);
      put(shadow(s, name, domain, list));
    } else {
      drop({std::string(kShadow.Code), 0, s.ID, fmt::format("{}/{}", domain, name)});
    }
  }

  // A live capture sees the cookies; an imported one may have had them
  // stripped by the browser that wrote it.
  // The banner counts the session's flows, so it changes with every flow
  // while it stands: it is filed when it appears and written again only
  // when findings are read, not on every add of a long import.
  void degraded(const session::Session& s) {
    if (sent_ == 0 && set_ == 0 && clients_ == 0 && !s.Flows.empty()) {
      if (banner_) {
        bannerStale_ = true;
        return;
      }
      put(harDegraded(s));
      banner_ = true;
    } else if (banner_) {
      drop({std::string(kHARDegraded.Code), 0, s.ID, "banner"});
      banner_ = false;
    }
    bannerStale_ = false;
  }

  void settle(const session::Session& s) override {
    if (bannerStale_ && banner_) put(harDegraded(s));
    bannerStale_ = false;
  }

  std::deque<Flow> flows_;
  size_t clients_ = 0, sent_ = 0, set_ = 0;
  bool banner_ = false;
  bool bannerStale_ = false;  // the banner stands with an older count than the session's
  std::map<std::pair<std::string, std::string>, std::deque<Line>> lines_;
  std::map<std::pair<std::string, std::string>, std::map<std::string, size_t>> shadows_;
};

}  // namespace

std::unique_ptr<SessionState> affinityFlipState() { return std::make_unique<AffinityState>(); }
std::unique_ptr<SessionState> cookieProblemsState() { return std::make_unique<CookieState>(); }

std::vector<Issue> affinityFlip(const session::Session& s) {
  std::vector<Issue> out;
  for (const std::string& key : s.hostOrder) {
    const session::hostState* h = s.host(key);
    if (h == nullptr) continue;
    // Only the first change counts: later ones usually follow from it.
    const std::string* prev = nullptr;
    for (const FlowPtr& f : h->flows) {
      const std::string& id = factsOf(f).jsessionID();
      if (id.empty()) continue;
      if (prev != nullptr && id != *prev) {
        out.push_back(jsessionFlip(s, key, *prev, id));
        break;
      }
      prev = &id;
    }
    if (h->serverIPs.size() >= 2) out.push_back(serverFlip(s, key, h->serverIPs));
  }
  return out;
}

std::vector<Issue> cookieProblems(const session::Session& s) {
  if (s.Flows.empty()) return {};
  std::vector<Issue> out;
  bool sentCookies = false;
  bool setCookies = false;
  // (name, domain) in byte order of name, then domain, to the distinct
  // paths it was set with; the views point into the facts of flows the
  // session holds.
  std::map<std::pair<std::string_view, std::string_view>, std::vector<std::string_view>> shadows;
  // A cookie set the same way on many responses gives one finding per line,
  // all with one code and key, of which the store keeps the last: only that
  // one is copied out, in the place of the first. By (code, key), the place
  // in `out` and the latest line's finding.
  std::map<std::pair<std::string_view, std::string_view>, std::pair<size_t, const Issue*>> lines;

  for (const FlowPtr& f : s.Flows) {
    if (!f->Req.URL) continue;
    const FlowFacts& facts = factsOf(f);
    sentCookies = sentCookies || facts.sentCookies;
    if (auto it = s.expected.find(f->ID); it != s.expected.end()) jarMismatches(s, *f, facts, it->second, out);
    setCookies = setCookies || facts.setCookies;
    for (const Issue& issue : facts.lineIssues()) {
      auto [it, first] = lines.try_emplace({issue.Code, issue.Key}, out.size(), &issue);
      if (first) out.emplace_back();
      else it->second.second = &issue;
    }
    for (const CookiePath& p : facts.paths()) {
      std::vector<std::string_view>& paths = shadows[{p.name, p.domain}];
      if (std::find(paths.begin(), paths.end(), p.path) == paths.end()) paths.push_back(p.path);
    }
  }

  for (const auto& [_, line] : lines) {
    const auto [at, issue] = line;
    out[at] = *issue;
    out[at].SessionID = s.ID;
  }

  for (auto& [group, paths] : shadows) {
    if (paths.size() < 2) continue;
    std::sort(paths.begin(), paths.end());
    out.push_back(shadow(s, group.first, group.second, paths));
  }

  // A live capture sees the cookies; an imported one may have had them
  // stripped by the browser that wrote it.
  if (!sentCookies && !setCookies && s.Clientless()) out.push_back(harDegraded(s));
  return out;
}

}  // namespace pelwin::diag
