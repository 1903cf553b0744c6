// The passthrough list: hosts whose CONNECT tunnels are relayed untouched,
// for clients that pin their certificates or refuse the program's
// authority. The settings callback replaces it while connection tasks read
// it, so it carries its own reader/writer lock.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pelwin::proxy {

class Allowlist {
 public:
  // Replaces the whole list: each entry trimmed and lower-cased, empty ones
  // dropped. An entry covers that host and its subdomains; an entry that
  // begins with a dot covers the subdomains only.
  void Set(const std::vector<std::string>& hosts);
  // Whether the host of a CONNECT target ("host:port", "[v6]:port", or a
  // bare host) is on the list.
  bool Matches(std::string_view target) const;

 private:
  mutable std::shared_mutex mu;
  std::vector<std::string> hosts;
};

std::shared_ptr<Allowlist> NewAllowlist(const std::vector<std::string>& hosts = {});

}  // namespace pelwin::proxy
