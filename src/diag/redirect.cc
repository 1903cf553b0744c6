// Redirects judged one at a time by where they point, and runs of redirects
// on one host that never reach a success.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "base/ip.h"
#include "base/strings.h"
#include "diag/rules.h"

namespace pelwin::diag {
namespace {

constexpr Variant kDowngrade{
    "redirect.single.downgrade", Warning, "Redirect downgrades HTTPS to HTTP",
    "Fix the Location to stay https; a downgrade exposes cookies and credentials on the redirected leg."};
constexpr Variant kInternalHost{
    "redirect.single.internal-host", Warning, "Redirect points to an internal host",
    "A public client cannot reach this target — check for a stale proxy/SSO config pointing inside the "
    "network."};
constexpr Variant kLostQuery{
    "redirect.single.lost-query", Warning, "Redirect drops query parameters",
    "Reissue the Location with the full query, or move the parameters into a cookie/header if they are not safe "
    "in a URL."};
constexpr Variant kCachedAuth{
    "redirect.single.cached-auth", Warning, "Cacheable redirect carries one-time credential",
    "301/302 responses may be cached: do not put tickets/tokens in the Location — use a 303 after POST or "
    "carry the credential in a cookie."};
constexpr Variant kLoop{
    "redirect.loop", Error, "Redirect loop on one service",
    "The client never reaches a success on this host — check the redirect chain (SSO login bounces, ticket "
    "handling, stale session cookies); CAS diagnostics rank the root causes."};

// Query parameters that carry a credential meant to be used once; a cached
// redirect would replay it.
constexpr std::array<std::string_view, 4> kOneTimeParams = {"ticket", "token", "st", "csrf"};

// The host part of "host:port", or the whole text when it does not split.
std::string withoutPort(std::string host) {
  if (auto hp = base::splitHostPort(host)) return std::move(hp->host);
  return host;
}

// Targets a client outside the network cannot reach: local names, loopback
// and private addresses (an IPv4 address inside IPv6 counts as IPv4).
bool internalHost(std::string_view host) {
  std::string h = withoutPort(base::toLower(host));
  if (h == "localhost" || h.ends_with(".local")) return true;
  if (auto ip = base::parseIP(h)) return ip->isLoopback() || ip->isPrivate();
  return false;
}

std::vector<std::string> sortedKeys(std::unordered_set<std::string> keys) {
  std::vector<std::string> out(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
  std::sort(out.begin(), out.end());
  return out;
}

// Keys of the request's query that the target's query lacks, sorted.
std::vector<std::string> lostQueryKeys(const base::Values& req, const base::Values& target) {
  std::unordered_set<std::string_view> kept;
  for (const auto& [k, v] : target.pairs()) kept.insert(k);
  std::unordered_set<std::string> lost;
  for (const auto& [k, v] : req.pairs()) {
    if (!kept.contains(k)) lost.insert(k);
  }
  return sortedKeys(std::move(lost));
}

// Keys of the target's query that name a one-time credential in any letter
// case, sorted and written as they appear.
std::vector<std::string> oneTimeParams(const base::Values& target) {
  std::unordered_set<std::string> found;
  for (const auto& [k, v] : target.pairs()) {
    std::string lower = base::toLower(k);
    if (std::find(kOneTimeParams.begin(), kOneTimeParams.end(), lower) != kOneTimeParams.end()) found.insert(k);
  }
  return sortedKeys(std::move(found));
}

std::string locationOf(const capture::Flow& f) {
  std::string loc = f.Resp.Header.get("Location");
  return loc.empty() ? "(no Location)" : loc;
}

Issue loopIssue(const session::Session& s, const std::string& host, size_t run, const capture::Flow& first,
                const capture::Flow& last) {
  return issueOf(kLoop, 0, s.ID,
                 fmt::format("{} consecutive 3xx bounces to {} without a 2xx; first Location: {}, last "
                             "Location: {}",
                             run, host, locationOf(first), locationOf(last)),
                 host);
}

// Per host, the redirects since its last success.
class LoopState : public SessionState {
 public:
  void added(const session::Session& s, const session::FlowPtr& f) override {
    if (!f->Req.URL) return;
    const int status = f->Resp.StatusCode;
    const bool redirect = isRedirect(status);
    if (!redirect && (status < 200 || status > 299)) return;
    const std::string& key = session::hostKeyOf(f);
    std::deque<session::FlowPtr>& run = hosts_[key];
    if (redirect) {
      run.push_back(f);
    } else {
      run.clear();
    }
    update(s, key, run);
  }

  void removed(const session::Session& s, const session::FlowPtr& f) override {
    if (!f->Req.URL) return;
    const std::string& key = session::hostKeyOf(f);
    auto it = hosts_.find(key);
    if (it == hosts_.end()) return;
    // The host's oldest flow opens the run when it is in it at all.
    if (it->second.empty() || it->second.front() != f) return;
    it->second.pop_front();
    update(s, key, it->second);
    if (it->second.empty()) hosts_.erase(it);
  }

 private:
  void update(const session::Session& s, const std::string& key, const std::deque<session::FlowPtr>& run) {
    if (run.size() >= 3) {
      put(loopIssue(s, key, run.size(), *run.front(), *run.back()));
    } else {
      drop({std::string(kLoop.Code), 0, s.ID, key});
    }
  }

  std::unordered_map<std::string, std::deque<session::FlowPtr>> hosts_;
};

}  // namespace

std::unique_ptr<SessionState> redirectLoopState() { return std::make_unique<LoopState>(); }

std::string hostOf(const base::Url& u) { return base::toLower(withoutPort(u.host)); }

std::string hostOf(const std::optional<base::Url>& u) { return u ? hostOf(*u) : std::string(); }

std::vector<Issue> redirectSingle(const capture::Flow& f, const session::Session&) {
  const int status = f.Resp.StatusCode;
  if (!isRedirect(status)) return {};
  const std::string_view loc = f.Resp.Header.first("Location");
  if (loc.empty()) return {};
  base::Result<base::Url> parsed = f.Req.URL ? f.Req.URL->parseRef(loc) : base::Url::parse(loc);
  if (!parsed) return {};
  const base::Url& target = *parsed;
  if (target.scheme.empty() && target.host.empty()) return {};

  std::vector<Issue> out;
  const std::string reqURL = urlString(f.Req.URL);

  const std::string& scheme = !f.Scheme.empty() || !f.Req.URL ? f.Scheme : f.Req.URL->scheme;
  if (scheme == "https" && target.scheme == "http") {
    out.push_back(issueOf(kDowngrade, f.ID, {},
                          fmt::format("HTTP {} {} -> {} (https -> http)", status, reqURL, target.string())));
  }

  if (internalHost(target.host)) {
    out.push_back(issueOf(kInternalHost, f.ID, {},
                          fmt::format("HTTP {} {} -> {} (internal address {})", status, reqURL, loc, target.host)));
  }

  if (f.Req.URL && target.path == f.Req.URL->path && base::equalFold(hostOf(target), hostOf(*f.Req.URL))) {
    std::vector<std::string> lost = lostQueryKeys(f.Req.URL->query(), target.query());
    if (!lost.empty()) {
      out.push_back(issueOf(
          kLostQuery, f.ID, {},
          fmt::format("HTTP {} {} -> {} (same host+path, missing: {})", status, reqURL, loc, fmt::join(lost, ", "))));
    }
  }

  // 303 and 307/308 are not cached by default; 301 and 302 may be.
  if (status == 301 || status == 302) {
    std::vector<std::string> params = oneTimeParams(target.query());
    if (!params.empty()) {
      out.push_back(issueOf(
          kCachedAuth, f.ID, {},
          fmt::format("HTTP {} Location {} carries one-time param(s): {}", status, loc, fmt::join(params, ", "))));
    }
  }
  return out;
}

std::vector<Issue> redirectLoop(const session::Session& s) {
  std::vector<Issue> out;
  for (const std::string& key : s.hostOrder) {
    const session::hostState* h = s.host(key);
    if (h == nullptr) continue;
    // Only the run still open after the host's last flow counts; flows that
    // are neither a redirect nor a success (no response, 304, 4xx, 5xx)
    // neither break nor extend it.
    int run = 0;
    const capture::Flow* first = nullptr;
    const capture::Flow* last = nullptr;
    for (const session::FlowPtr& f : h->flows) {
      const int status = f->Resp.StatusCode;
      if (isRedirect(status)) {
        if (run == 0) first = f.get();
        last = f.get();
        ++run;
      } else if (status >= 200 && status <= 299) {
        run = 0;
      }
    }
    if (run < 3) continue;
    out.push_back(loopIssue(s, key, static_cast<size_t>(run), *first, *last));
  }
  return out;
}

}  // namespace pelwin::diag
