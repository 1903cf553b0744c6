// The loopback HTTP/HTTPS forward proxy that records traffic. The engine
// accepts clients, answers CONNECT and terminates TLS; this layer decides per
// host whether to tunnel or intercept, removes the action header, pauses at
// breakpoints, sends every request upstream itself while it captures bodies
// and phase timings, and offers each finished exchange as a Flow on a queue,
// never waiting for it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/queue.h"
#include "bp/bp.h"
#include "capture/flow.h"
#include "engine/server.h"
#include "source/proxy/allowlist.h"
#include "source/proxy/ca.h"
#include "source/proxy/logger.h"

namespace pelwin::proxy {

// The queue finished flows are offered on; the caller makes it (with room
// for 1024) and closes it after Run has returned.
using FlowQueue = base::BoundedQueue<std::shared_ptr<capture::Flow>>;

class Proxy;
using ProxyOption = std::function<void(Proxy&)>;

// The passthrough list; the caller keeps it and may Set it later, which
// holds from the next CONNECT on.
ProxyOption WithAllowlist(std::shared_ptr<Allowlist> list);
// Breakpoints; without a registry nothing ever pauses.
ProxyOption WithBreakpoints(std::shared_ptr<bp::Registry> reg);
// Called once per host when a client refuses the authority's certificate,
// on the connection's thread; it must return quickly.
ProxyOption WithClientRejects(gpLogger::RejectFunc reject);

class Proxy {
 public:
  // Loads or creates the authority in the default folder, then opens the
  // listener on `addr` ("127.0.0.1:8080" when empty). The first failing
  // step's error comes back unchanged.
  static base::Result<std::shared_ptr<Proxy>> New(std::string_view addr, const std::vector<ProxyOption>& opts = {});
  template <class... Opts>
  static base::Result<std::shared_ptr<Proxy>> New(std::string_view addr, ProxyOption first, Opts... rest) {
    return New(addr, std::vector<ProxyOption>{std::move(first), std::move(rest)...});
  }

  // The listener's address, e.g. "127.0.0.1:8080".
  std::string Addr() const;
  // The authority in use (for the replay client and the system manager).
  const proxy::CA& CA() const;

  // Serves until `stop` is requested, then stops gracefully and returns no
  // error: 5 s at most for plain requests in progress (tunnels are not
  // waited for), then every connection still open is closed and the
  // exchanges cut short are recorded with the error "proxy stopped" before
  // Run returns. Serving that ends by itself returns its error. Every
  // finished flow is offered on `queue`. Run never closes the queue.
  base::Result<void> Run(std::stop_token stop, std::shared_ptr<FlowQueue> queue);

  // Connection threads still running (they may outlive Run).
  size_t Connections() const;

  struct Core;

 private:
  Proxy() = default;
  friend ProxyOption WithAllowlist(std::shared_ptr<Allowlist>);
  friend ProxyOption WithBreakpoints(std::shared_ptr<bp::Registry>);
  friend ProxyOption WithClientRejects(gpLogger::RejectFunc);

  std::shared_ptr<engine::Listener> ln;
  std::shared_ptr<engine::ProxyServer> g;
  std::string caDir;
  // What the connection threads share; it may outlive this object.
  std::shared_ptr<Core> core;
  gpLogger::RejectFunc reject;
};

}  // namespace pelwin::proxy
