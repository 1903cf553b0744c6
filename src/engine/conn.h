// One TCP connection, plain or with TLS on top, as the client and the proxy
// use it: blocking calls built on a non-blocking socket, so that a deadline,
// a stop request or close() from another thread ends any call in progress,
// and so that one thread may read while another writes (a relayed upgrade),
// TLS included. Error texts follow Go's net package ("dial tcp
// 127.0.0.1:1: connect: connection refused", "read tcp a->b: read:
// connection reset by peer").
#pragma once

#include <atomic>
#include <climits>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include <openssl/types.h>

#include "base/error.h"
#include "base/url.h"
#include "engine/trace.h"

namespace pelwin::engine {

using Clock = std::chrono::steady_clock;

// A deadline passed ("i/o timeout" on a connection) or a stop was requested.
inline constexpr base::ErrorKind kTimeout{"i/o timeout"};
inline constexpr base::ErrorKind kCanceled{"operation was canceled"};
// The peer a connection watches went away (see DialOptions::watch).
inline constexpr base::ErrorKind kClientGone{"client went away"};

class Conn;
class SessionCache;

// What one splice moved, or where it failed.
struct Spliced {
  // Bytes taken from the source; 0 without an error is its end. With an
  // error at the destination, some or all of them did not reach it.
  size_t n = 0;
  std::optional<base::Error> err;
  // The error came from writing to the destination, not from the source.
  bool atDestination = false;
};

struct DialOptions {
  std::optional<Clock::time_point> deadline;
  std::stop_token stop;
  // DNS and connect points are reported here; DNS is skipped for IP
  // literals.
  std::shared_ptr<const ClientTrace> trace;
  // The connection this one works for (the client of a proxied request):
  // when its peer goes away, every call on this one ends with a kClientGone
  // error (or with the cause the watched connection was aborted with), so
  // that nobody waits on an origin for an answer no one will read.
  std::shared_ptr<Conn> watch;
};

class Conn {
 public:
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Resolves the host of `addr` ("host:port", "[v6]:port") and tries its
  // addresses one after the other; the first error is the one returned.
  // The connection keeps the options' deadline and stop token.
  static base::Result<std::unique_ptr<Conn>> dial(std::string_view addr, const DialOptions& opts);
  // Takes over a connected socket (an accepted client).
  static base::Result<std::unique_ptr<Conn>> adopt(int fd);
  // The same, with the peer's address as accept() gave it.
  static base::Result<std::unique_ptr<Conn>> adopt(int fd, const sockaddr* peer);

  // Client handshake for `host` (a name or an IP literal without brackets):
  // SNI for names, and the name or the address checked against the
  // certificate. Errors read like Go's crypto/tls ("tls: failed to verify
  // certificate: x509: ...", "remote error: tls: ..."). With `sessions`, a
  // session kept for `origin` and this host is offered, and the sessions the
  // server offers are kept there.
  base::Result<void> handshake(SSL_CTX* ctx, std::string_view host,
                               const std::shared_ptr<SessionCache>& sessions = nullptr,
                               std::string_view origin = {});
  // Server handshake; `prepare` may set the certificate on the new SSL
  // object first.
  base::Result<void> accept(SSL_CTX* ctx, const std::function<base::Result<void>(SSL*)>& prepare);

  // Up to `n` bytes; 0 at the end of the stream.
  base::Result<size_t> read(char* buf, size_t n);
  // Waits until a read would not block, for a caller that knows nothing
  // can have arrived yet: one call less than a read that finds nothing.
  base::Result<void> awaitReadable();
  base::Result<void> write(std::string_view data);
  // Bytes to give back before anything read from the socket (what a parser
  // read beyond its message).
  void unread(std::string_view data);
  // The next byte without taking it (-1 at the end of the stream), on a
  // plain connection: how a tunnel tells TLS (0x16) from plain HTTP.
  base::Result<int> peekByte();
  // Moves up to `max` bytes from this connection to `dst` inside the kernel,
  // without copying them through user space. Both must be plain TCP with
  // nothing given back by unread(); otherwise the answer is none and the
  // caller reads and writes instead. A failure on either side is an error
  // (the caller gives both up).
  std::optional<Spliced> spliceTo(Conn& dst, size_t max);
  // Ends the sending side (close_notify on TLS, FIN on plain TCP); reading
  // goes on.
  void closeWrite();
  // Ends the connection; blocked calls on other threads return at once with
  // "use of closed network connection". Safe to call more than once.
  void close();
  // Like close(), but every call in progress or to come, here and on the
  // connections that watch this one, fails with `cause`. The first cause
  // given stays.
  void abort(base::Error cause);
  bool closed() const { return closed_.load(); }

  // Any thread may move the deadline while others read or write.
  void setDeadline(std::optional<Clock::time_point> deadline);
  std::optional<Clock::time_point> deadline() const;
  // Stops watching the peer given at dial (an upgraded connection lives on
  // by its own rules).
  void unwatch() { watchOff_ = true; }

  const std::string& localAddr() const;
  const std::string& remoteAddr() const { return remote_; }
  // The peer's IP address without port.
  const std::string& remoteIP() const { return remoteIP_; }
  bool isTLS() const { return ssl_ != nullptr; }
  SSL* ssl() const { return ssl_; }
  int fd() const { return fd_; }

 private:
  explicit Conn(int fd);
  base::Result<void> wait(short events, std::string_view op, int maxMillis = -1);
  base::Error opError(std::string_view op, std::string_view cause) const;
  // What a call on a closed connection reports: the abort cause, or Go's
  // text for a closed connection.
  base::Error closedError(std::string_view op) const;
  // Why the watched peer counts as gone, when it does.
  std::optional<base::Error> peerGone();
  base::Result<void> driveHandshake(bool client);
  base::Result<size_t> readTLS(char* buf, size_t n);
  base::Result<void> writeTLS(std::string_view data);

  // How one OpenSSL call on the session ended.
  struct SslStep {
    int ret = 1;
    int err = 0;  // SSL_ERROR_NONE, or what SSL_get_error said
    int sys = 0;  // errno right after the call
    std::string text;  // the error queue's text when the session failed
  };
  // The step of a call that returned `ret` (`ok`: it succeeded), under
  // sslMu_: a failure of the session itself marks it fatal.
  SslStep sslOutcome(bool ok, int ret);
  // What retrySSL waits on between calls: the operation named in errors,
  // how long a call that wants input or output waits for the socket (-1:
  // until it is ready), and how many calls are made at most.
  struct SslWaits {
    std::string_view op;
    std::string_view writeOp;
    int readMillis = -1;
    int writeMillis = -1;
    int tries = INT_MAX;
  };
  // Makes `call` (one OpenSSL call on ssl_, under sslMu_ with the error
  // queue cleared) again each time it wants the socket, once the socket is
  // ready; answers the step that wanted neither (or the last one), or why
  // the wait ended.
  template <class Call>
  base::Result<SslStep> retrySSL(const SslWaits& waits, Call call);
  void setStop(std::stop_token stop);
  bool takePending(char* buf, size_t n, size_t& got);

  static constexpr int64_t kNoDeadline = INT64_MAX;

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::mutex sslMu_;  // OpenSSL objects take one call at a time
  // Set before the socket is shut down; shutting it down is what wakes
  // calls blocked on other threads.
  std::atomic<bool> closed_{false};
  mutable std::mutex causeMu_;
  std::optional<base::Error> cause_;
  // Nanoseconds of Clock's epoch; kNoDeadline when there is none.
  std::atomic<int64_t> deadline_{kNoDeadline};
  std::stop_token stop_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> stopCb_;
  std::shared_ptr<Conn> watch_;
  std::atomic<bool> watchOff_{false};
  std::mutex pendingMu_;
  std::atomic<bool> hasPending_{false};
  std::string pending_;
  // The local address is only needed for error texts: looked up then.
  mutable std::once_flag localOnce_;
  mutable std::string local_;
  std::string remote_, remoteIP_;
  std::atomic<bool> fatal_{false};  // a TLS error ended the session: no close_notify
  // How a TLS read that already returned data ended, for the next read.
  struct Deferred {
    int err;
    int sys;
    std::string text;
  };
  std::optional<Deferred> deferred_;  // under sslMu_
  // What certificate verification saw, for Go's error texts.
  std::shared_ptr<struct VerifyInfo> verify_;
};

// A tunnel to `target` ("host:port") through the HTTP proxy `proxy`: any 2xx
// answer to the CONNECT opens it; otherwise the error is the answer's reason
// phrase ("Bad Gateway"). Dial errors read "proxyconnect tcp: ...".
base::Result<std::unique_ptr<Conn>> dialVia(const base::Url& proxy, std::string_view target, const DialOptions& opts);

}  // namespace pelwin::engine
