#include "profile/platform/vocab.h"

#include "base/strings.h"
#include "profile/platform/platform.h"

namespace pelwin::platform {

bool isPassportPath(std::string_view path) { return base::toLower(path).starts_with("/3dpassport"); }

bool isPassportLoginPath(std::string_view path) { return base::toLower(path).starts_with("/3dpassport/login"); }

bool isServicePath(std::string_view path) {
  for (std::string_view p : kServicePrefixes) {
    if (path.starts_with(p)) return true;
  }
  return false;
}

std::string serviceTicket(const base::Url& u) { return serviceTicket(u.query()); }

std::string serviceTicket(const base::Values& query) {
  std::string t = query.get("ticket");
  if (!t.starts_with("ST-")) return {};
  return t;
}

bool gatewayProbe(const base::Url& u) { return gatewayProbe(u.query()); }

bool gatewayProbe(const base::Values& query) { return query.get("gateway") == "true"; }

bool isGateway(const std::optional<base::Url>& u, const std::optional<base::Url>& loc) {
  return (u && gatewayProbe(*u)) || (loc && gatewayProbe(*loc));
}

bool samlInURL(const base::Url& u) {
  return base::toLower(u.path).find("saml") != std::string::npos ||
         base::toLower(u.raw_query).find("saml") != std::string::npos;
}

std::optional<base::Url> resolvedLocation(const capture::Flow& f) {
  if (!f.Req.URL || f.Resp.StatusCode != 302) return std::nullopt;
  std::string_view loc = f.Resp.Header.first("Location");
  if (loc.empty()) return std::nullopt;
  auto r = f.Req.URL->parseRef(loc);
  if (!r) return std::nullopt;
  return std::move(*r);
}

bool bouncesToLogin(const std::optional<base::Url>& loc) { return loc && isPassportLoginPath(loc->path); }

void casWalk::step(size_t i, const capture::FlowPtr& fp) {
  const casFacts& x = casFactsOf(fp);
  if (!x.hasURL) return;
  if (x.svc) {
    ev.active = true;
    if (x.setsCookie) {
      ev.cookieSet = true;
      if (!cookiePos) cookiePos = i;
    }
  }
  if (x.bounce) {
    if (!x.ticket().empty()) ev.valFail.push_back(fp);
    if (x.svc && !x.gateway) ev.bounces.push_back(fp);
  }
  // Only a cookie set by an earlier service flow counts: the flow's own
  // Set-Cookie says nothing about whether the browser came back with it.
  if (x.svc && cookiePos && *cookiePos < i && !x.ticketParam && x.status >= 200 && x.status <= 299) {
    ev.established = true;
  }
}

std::set<std::string> casLoopHosts(const session::Session& s) {
  std::set<std::string> out;
  if (s.Flows.empty() || samlGated(s.Flows)) return out;
  for (const std::string& origin : s.hostOrder) {
    const session::hostState* h = s.host(origin);
    if (h != nullptr && deriveCAS(h->flows).looping()) out.insert(origin);
  }
  return out;
}

}  // namespace pelwin::platform
