// The intercepting forward proxy: a loopback listener, one thread per client
// connection, plain proxy requests in absolute form, and CONNECT tunnels that
// are either relayed untouched or intercepted: TLS terminated with a leaf for
// the host (plain HTTP inside the tunnel works too) and every request inside
// handed to the same handlers as plain ones.
//
// Threads rather than an event loop: a handler may block for as long as it
// likes (a breakpoint waits for a person), and that blocks its own connection
// only. A connection thread holds shared ownership of everything it uses, so
// it may outlive serve() and the caller's handle on the server.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/error.h"
#include "engine/client.h"
#include "engine/conn.h"
#include "engine/log.h"
#include "engine/tls.h"

namespace pelwin::engine {

// What serve() returns once shutdown() (or close of the listener) ended it.
inline constexpr base::ErrorKind kServerClosed{"http: Server closed"};
// The cause connections are closed with when the proxy stops.
inline constexpr base::ErrorKind kStopped{"proxy stopped"};
// A request body the server gave up on once the response was out (it reads
// no more of it, or closes the connection): the reader on another thread
// stops there, through no fault of the client's.
inline constexpr base::ErrorKind kBodyAbandoned{"request body abandoned"};

// An accept failure that passes (descriptors or memory short, one
// connection that could not be set up): a server backs off and goes on.
inline constexpr base::ErrorKind kTemporary{"temporary accept error"};

// Raises the soft limit on descriptors to the hard limit, once per process.
void raiseDescriptorLimit();

// A listening TCP socket.
class Listener {
 public:
  // "127.0.0.1:0" picks a free port; an empty host listens on every
  // interface. Errors read like Go's ("listen tcp 127.0.0.1:8080: bind:
  // address already in use").
  static base::Result<std::shared_ptr<Listener>> listen(std::string_view addr);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The bound address, port included ("127.0.0.1:41234").
  const std::string& addr() const { return addr_; }
  // The next connection; fails at once after close().
  base::Result<std::unique_ptr<Conn>> accept();
  void close();
  bool closed() const { return closed_.load(); }

 private:
  Listener(int fd, int wake, std::string addr) : fd_(fd), wake_(wake), addr_(std::move(addr)) {}
  int fd_;
  int wake_;
  std::string addr_;
  std::atomic<bool> closed_{false};
};

class ProxyServer;

// One request's context: handlers pass data along in `userData` and may
// replace the round trip that sends the request on.
struct ProxyCtx;
using RoundTripFunc = std::function<base::Result<Response>(Request req, ProxyCtx& ctx)>;

struct ProxyCtx {
  // The engine's running request number (CONNECTs count too).
  int64_t session = 0;
  std::any userData;
  // Empty: the engine's own transport.
  RoundTripFunc roundTrip;
  // The CONNECT target ("host:port") of the tunnel the request came
  // through; empty for a plain request.
  std::string tunnelHost;
  // Called once the request's body has come to its end, after the
  // response: with the client's fault when the body broke off (found by
  // whoever sent it on, or by the server reading what was left after the
  // answer), with none when it ended or the server gave it up.
  std::function<void(const base::Error* fault)> onBodyEnd;
  // Writes "[%03d] WARN: " + format through the engine's logger, the
  // request number first.
  void warnf(std::string_view format, std::initializer_list<LogArg> args) const;

 private:
  friend class ProxyServer;
  std::shared_ptr<Logger> logger_;
};

// A handler may change the request in place; a response it returns is sent
// to the client as it is, and the later handlers and the round trip are
// skipped.
using RequestHandler = std::function<std::optional<Response>(Request& req, ProxyCtx& ctx)>;

// The leaf for an intercepted host ("host:port"), chain and key.
using TLSSource = std::function<base::Result<KeyPair>(const std::string& host, ProxyCtx& ctx)>;

struct ConnectAction {
  enum Kind { kTunnel, kIntercept } kind = kTunnel;
  TLSSource tls;  // with kIntercept
};
using ConnectHook = std::function<ConnectAction(const std::string& host, ProxyCtx& ctx)>;

struct ProxyOptions {
  // Null: warnings go to standard error with a date and time.
  std::shared_ptr<Logger> logger;
  // Pass the client's Accept-Encoding on; otherwise it is removed with the
  // proxy headers.
  bool keepAcceptEncoding = false;
  // The default round trip; null: a transport with the system's roots and
  // no proxy, made on first use.
  std::shared_ptr<Transport> transport;
  // How long a request head may take from its first byte; a client that
  // trickles one in is answered 408. Waiting for a head to begin has no
  // limit.
  std::chrono::nanoseconds headTimeout = std::chrono::seconds(60);
};

class ProxyServer : public std::enable_shared_from_this<ProxyServer> {
 public:
  // Tunnels are dialled through the proxy that HTTPS_PROXY (else
  // https_proxy) names, as read here.
  static std::shared_ptr<ProxyServer> create(ProxyOptions opts = {});

  // Registration happens before serve(). One CONNECT hook (a later one
  // replaces it); without one every CONNECT is tunnelled.
  void onConnect(ConnectHook hook);
  void onRequest(RequestHandler handler);

  // Accepts connections until the listener is closed or shutdown() is
  // called (then the error is kServerClosed). Failures to accept for want
  // of descriptors or memory, and a connection that cannot be set up, are
  // waited out, as Go's server does. First the soft limit on descriptors
  // is raised to the hard limit.
  base::Result<void> serve(std::shared_ptr<Listener> ln);

  // Stops accepting, closes idle connections and waits up to `limit` for
  // plain requests in progress; connections taken over by a tunnel or an
  // upgrade are left alone. The error is "context deadline exceeded" when
  // the time ran out.
  base::Result<void> shutdown(std::chrono::milliseconds limit);

  // Ends every connection still open, tunnels and upgrades included: calls
  // in progress on them, and the upstream exchanges working for them, fail
  // with `cause`. For the end of a shutdown whose grace period is over.
  void closeAll(const base::Error& cause);

  // Connection threads still running, tunnels included.
  size_t connections() const;

  // The proxy HTTPS_PROXY named at creation, if any.
  const std::optional<base::Url>& tunnelProxy() const { return tunnelProxy_; }

  struct Impl;

 private:
  ProxyServer() = default;
  std::shared_ptr<Impl> impl_;
  std::optional<base::Url> tunnelProxy_;
};

using base::statusText;

}  // namespace pelwin::engine
