#include "source/proxy/client.h"

#include "base/quote.h"
#include "base/url.h"

namespace pelwin::proxy {

base::Result<std::shared_ptr<engine::Client>> NewClient(const CA& ca, std::string_view address) {
  auto u = base::Url::parse("http://" + std::string(address));
  if (!u) {
    return base::fail(base::Error(
        fmt::format("pelwin: proxy address {}: {}", base::quote(address), u.error().text()), u.error()));
  }
  auto t = engine::Transport::create(
      engine::TransportOptions{.systemRoots = true, .extraRoots = {ca.CertPEM()}, .proxy = *u});
  if (!t) return base::fail(base::wrap("pelwin: replay client", t.error()));
  return std::make_shared<engine::Client>(engine::ClientOptions{.transport = std::move(*t)});
}

}  // namespace pelwin::proxy
