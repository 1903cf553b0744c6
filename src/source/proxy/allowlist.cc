#include "source/proxy/allowlist.h"

#include <mutex>

#include "base/strings.h"
#include "base/url.h"

namespace pelwin::proxy {

void Allowlist::Set(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const std::string& h : in) {
    std::string e = base::toLower(base::trimSpace(h));
    if (!e.empty()) out.push_back(std::move(e));
  }
  std::unique_lock l(mu);
  hosts = std::move(out);
}

bool Allowlist::Matches(std::string_view target) const {
  std::string host;
  if (auto hp = base::splitHostPort(target)) host = hp->host;
  else host = std::string(target);
  host = base::toLower(host);
  if (host.empty()) return false;
  std::shared_lock l(mu);
  for (const std::string& e : hosts) {
    bool dotted = e.front() == '.';
    std::string_view bare = dotted ? std::string_view(e).substr(1) : std::string_view(e);
    if (!dotted && host == bare) return true;
    if (host.size() > bare.size() && host.ends_with(bare) && host[host.size() - bare.size() - 1] == '.') return true;
  }
  return false;
}

std::shared_ptr<Allowlist> NewAllowlist(const std::vector<std::string>& hosts) {
  auto a = std::make_shared<Allowlist>();
  a->Set(hosts);
  return a;
}

}  // namespace pelwin::proxy
