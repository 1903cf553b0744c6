// Cookie traffic compared with what the session's jar expected and with the
// rules browsers apply to Set-Cookie lines, and sessions that wander
// between backends of one host.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "base/cookie.h"
#include "base/quote.h"
#include "base/strings.h"
#include "diag/memo.h"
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
  std::string jsessionID;         // the value of the first JSESSIONID the request carried
  std::vector<std::string> sent;  // names the request carried, distinct
  bool sentCookies = false;       // a Cookie value parsed
  bool setCookies = false;        // a Set-Cookie line parsed
  std::string request;            // "Method URL"
  // The findings about the response's Set-Cookie lines, in line order,
  // without the session filled in.
  std::vector<Issue> lineIssues;
  std::vector<CookiePath> paths;
};

FlowFacts computeFacts(const capture::Flow& f) {
  FlowFacts out;
  // Cookie values that do not parse are passed over.
  bool sawJSessionID = false;
  for (const std::string& v : f.Req.Header.values("Cookie")) {
    auto cookies = base::parseCookieHeader(v);
    if (!cookies) continue;
    if (!cookies->empty()) out.sentCookies = true;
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

  if (!f.Req.URL) return out;
  const base::Url& u = *f.Req.URL;
  const std::string host = hostOf(u);
  out.request = fmt::format("{} {}", f.Req.Method, urlString(f.Req.URL));
  const bool https = u.scheme == "https";
  for (const std::string& line : f.Resp.Header.values("Set-Cookie")) {
    auto c = base::parseSetCookie(line);
    if (!c) continue;
    out.setCookies = true;
    const std::string key = host + "/" + c->name;
    if (!c->domain.empty() && !domainMatch(host, c->domain)) {
      out.lineIssues.push_back(issueOf(kDomainMismatch, 0, {},
                                       fmt::format("{}: {} set with Domain={}, but the request host is {}", out.request,
                                                   base::quote(c->name), base::quote(c->domain), host),
                                       key));
    }
    // The raw text, not the parsed attribute: a browser that drops the
    // cookie for this reads the line as written.
    if (!c->secure && base::toLower(c->raw).find("samesite=none") != std::string::npos) {
      out.lineIssues.push_back(
          issueOf(kSameSiteNone, 0, {},
                  fmt::format("{}: {} set with SameSite=None but no Secure", out.request, base::quote(c->name)), key));
    }
    if (https && !c->secure) {
      out.lineIssues.push_back(issueOf(
          kMissingSecure, 0, {},
          fmt::format("{}: {} set without Secure on an https request", out.request, base::quote(c->name)), key));
    }
    out.paths.push_back(CookiePath{
        .name = c->name,
        .domain = c->domain.empty() ? host : base::toLower(c->domain),
        .path = c->path.empty() ? defaultCookiePath(u) : c->path,
    });
  }
  return out;
}

const FlowFacts& factsOf(const FlowPtr& f) {
  thread_local FlowMemo<FlowFacts> memo;
  return memo.get(f, computeFacts);
}

}  // namespace

std::vector<Issue> affinityFlip(const session::Session& s) {
  std::vector<Issue> out;
  for (const std::string& key : s.hostOrder) {
    const session::hostState* h = s.host(key);
    if (h == nullptr) continue;
    // Only the first change counts: later ones usually follow from it.
    const std::string* prev = nullptr;
    for (const FlowPtr& f : h->flows) {
      const std::string& id = factsOf(f).jsessionID;
      if (id.empty()) continue;
      if (prev != nullptr && id != *prev) {
        out.push_back(issueOf(kJSessionFlip, 0, s.ID,
                              fmt::format("{}: JSESSIONID went {} -> {} between two flows to the host", key,
                                          base::quote(*prev), base::quote(id)),
                              key + "JSESSIONID"));
        break;
      }
      prev = &id;
    }
    if (h->serverIPs.size() >= 2) {
      out.push_back(issueOf(kServerFlip, 0, s.ID,
                            fmt::format("{}: answered by {} distinct backends: {}", key, h->serverIPs.size(),
                                        fmt::join(h->serverIPs, ", ")),
                            key + "ServerIP"));
    }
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
    if (auto it = s.expected.find(f->ID); it != s.expected.end()) {
      for (const base::Cookie& c : it->second) {
        if (std::find(facts.sent.begin(), facts.sent.end(), c.name) != facts.sent.end()) continue;
        out.push_back(issueOf(kJarMismatch, 0, s.ID,
                              fmt::format("{}: jar would send {}={}, but the request carried no such cookie",
                                          facts.request, c.name, base::quote(c.value)),
                              fmt::format("{}/{}", f->ID, c.name)));
      }
    }
    setCookies = setCookies || facts.setCookies;
    for (const Issue& issue : facts.lineIssues) {
      auto [it, first] = lines.try_emplace({issue.Code, issue.Key}, out.size(), &issue);
      if (first) out.emplace_back();
      else it->second.second = &issue;
    }
    for (const CookiePath& p : facts.paths) {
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
    // The first of the greatest length, in that order.
    std::string_view longest = paths.front();
    for (std::string_view p : paths) {
      if (p.size() > longest.size()) longest = p;
    }
    const auto& [name, domain] = group;
    out.push_back(issueOf(kShadow, 0, s.ID,
                          fmt::format("cookie {} on domain {} was set with paths {} — for URLs under {} the more "
                                      "specific value wins and shadows the shorter path",
                                      base::quote(name), domain, fmt::join(paths, ", "), longest),
                          fmt::format("{}/{}", domain, name)));
  }

  // A live capture sees the cookies; an imported one may have had them
  // stripped by the browser that wrote it.
  if (!sentCookies && !setCookies && s.Clientless()) {
    out.push_back(issueOf(kHARDegraded, 0, s.ID,
                          fmt::format("no Set-Cookie response and no Cookie request header across all {} flows of "
                                      "the session",
                                      s.Flows.size()),
                          "banner"));
  }
  return out;
}

}  // namespace pelwin::diag
