#include "engine/conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/fs.h"
#include "base/ip.h"
#include "base/url.h"
#include "engine/tls.h"

namespace pelwin::engine {
namespace {

constexpr std::string_view kClosedText = "use of closed network connection";

// A peer that goes away must show as a write error, not end the process.
// A handler somebody else installed is left alone.
void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    if (::sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      sigemptyset(&ign.sa_mask);
      ::sigaction(SIGPIPE, &ign, nullptr);
    }
  });
}

std::string sockaddrText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return base::joinHostPort(buf, std::to_string(ntohs(in->sin_port)));
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    std::string host = buf;
    if (in6->sin6_scope_id != 0) {
      char name[IF_NAMESIZE] = {};
      if (::if_indextoname(in6->sin6_scope_id, name) != nullptr) host += std::string("%") + name;
      else host += "%" + std::to_string(in6->sin6_scope_id);
    }
    return base::joinHostPort(host, std::to_string(ntohs(in6->sin6_port)));
  }
  return "";
}

std::string localOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return sockaddrText(reinterpret_cast<sockaddr*>(&ss));
}

std::string remoteOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return sockaddrText(reinterpret_cast<sockaddr*>(&ss));
}

struct Address {
  sockaddr_storage ss{};
  socklen_t len = 0;
  std::string text;
};

struct LookupState {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  int rc = 0;
  addrinfo* res = nullptr;
  ~LookupState() {
    if (res != nullptr) ::freeaddrinfo(res);
  }
};

std::string gaiText(int rc) {
  switch (rc) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return "no such host";
    case EAI_AGAIN: return "temporary failure in name resolution";
    case EAI_FAIL: return "server misbehaving";
    case EAI_SYSTEM: return base::errnoText(errno);
    default: {
      std::string t = ::gai_strerror(rc);
      if (!t.empty() && t[0] >= 'A' && t[0] <= 'Z') t[0] = static_cast<char>(t[0] - 'A' + 'a');
      return t;
    }
  }
}

// getaddrinfo cannot be interrupted; with a deadline or a stop token it runs
// on a thread of its own that is left behind when the wait ends first.
base::Result<std::vector<Address>> lookup(const std::string& host, const std::string& port, bool numeric,
                                          const DialOptions& opts) {
  auto st = std::make_shared<LookupState>();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  if (numeric) hints.ai_flags |= AI_NUMERICHOST;
  auto run = [st, host, port, hints] {
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
    std::lock_guard l(st->mu);
    st->rc = rc;
    st->res = res;
    st->done = true;
    st->cv.notify_all();
  };
  std::string name = "lookup " + host;
  // A numeric host never waits on the network.
  if (numeric || (!opts.deadline && !opts.stop.stop_possible())) {
    run();
  } else {
    try {
      std::thread(run).detach();
    } catch (const std::system_error& e) {
      return base::fail(name + ": " + e.what());
    }
    std::unique_lock lk(st->mu);
    bool done;
    if (opts.deadline) done = st->cv.wait_until(lk, opts.stop, *opts.deadline, [&] { return st->done; });
    else done = st->cv.wait(lk, opts.stop, [&] { return st->done; });
    if (!done) {
      if (opts.stop.stop_requested()) return base::fail(base::Error(name + ": operation was canceled", &kCanceled));
      return base::fail(base::Error(name + ": i/o timeout", &kTimeout));
    }
  }
  if (st->rc == EAI_SERVICE) return base::fail("lookup tcp/" + port + ": unknown port");
  if (st->rc != 0) return base::fail(name + ": " + gaiText(st->rc));
  std::vector<Address> out;
  for (addrinfo* ai = st->res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    Address a;
    std::memcpy(&a.ss, ai->ai_addr, ai->ai_addrlen);
    a.len = ai->ai_addrlen;
    a.text = sockaddrText(ai->ai_addr);
    out.push_back(std::move(a));
  }
  if (out.empty()) return base::fail(name + ": no suitable address found");
  return out;
}

void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Accepted connections may sit idle for hours between requests: probes
// find the clients that vanished without a word (a laptop closed). A dialed
// connection carries one exchange and ends when its client leaves.
void keepAlive(int fd) {
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  int idle = 15;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
}

// An IPv4 literal needs no resolver: the common case of a proxied request
// to an address, and a lookup less per connection.
std::optional<Address> literal4(const std::string& host, const std::string& port) {
  sockaddr_in in{};
  if (::inet_pton(AF_INET, host.c_str(), &in.sin_addr) != 1) return std::nullopt;
  char* end = nullptr;
  unsigned long p = std::strtoul(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || p > 65535) return std::nullopt;
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(p));
  Address a;
  std::memcpy(&a.ss, &in, sizeof in);
  a.len = sizeof in;
  a.text = base::joinHostPort(host, std::to_string(p));
  return a;
}

std::string ipOf(const std::string& addr) {
  auto hp = base::splitHostPort(addr);
  return hp ? hp->host : addr;
}

}  // namespace

Conn::Conn(int fd) : fd_(fd) {}

Conn::~Conn() {
  stopCb_.reset();
  close();
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

void Conn::setStop(std::stop_token stop) {
  stop_ = std::move(stop);
  if (stop_.stop_possible()) {
    // Shutting the socket down wakes every call blocked on it; the calls
    // then see the stop and say so.
    int fd = fd_;
    stopCb_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        stop_, std::function<void()>([fd] { ::shutdown(fd, SHUT_RDWR); }));
  }
}

void Conn::setDeadline(std::optional<Clock::time_point> deadline) {
  deadline_.store(deadline ? deadline->time_since_epoch().count() : kNoDeadline, std::memory_order_relaxed);
}

std::optional<Clock::time_point> Conn::deadline() const {
  int64_t d = deadline_.load(std::memory_order_relaxed);
  if (d == kNoDeadline) return std::nullopt;
  return Clock::time_point(Clock::duration(d));
}

base::Result<std::unique_ptr<Conn>> Conn::adopt(int fd) { return adopt(fd, nullptr); }

base::Result<std::unique_ptr<Conn>> Conn::adopt(int fd, const sockaddr* peer) {
  ignoreSigpipe();
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)) {
    return base::fail("set non-blocking: " + base::errnoText(errno));
  }
  std::unique_ptr<Conn> c(new Conn(fd));
  noDelay(fd);
  keepAlive(fd);
  c->remote_ = peer ? sockaddrText(peer) : remoteOf(fd);
  c->remoteIP_ = ipOf(c->remote_);
  return c;
}

base::Result<std::unique_ptr<Conn>> Conn::dial(std::string_view addr, const DialOptions& opts) {
  ignoreSigpipe();
  auto hp = base::splitHostPort(addr);
  if (!hp) return base::fail("dial tcp: " + hp.error().text());
  std::vector<Address> addrs;
  if (auto a = literal4(hp->host, hp->port)) {
    addrs.push_back(std::move(*a));
  } else {
    bool literal = base::parseAddr(hp->host).has_value();
    const ClientTrace* trace = opts.trace.get();
    if (!literal && trace && trace->dnsStart) trace->dnsStart(hp->host);
    auto found = lookup(hp->host, hp->port, literal, opts);
    if (!literal && trace && trace->dnsDone) trace->dnsDone(found ? "" : found.error().text());
    if (!found) return base::fail(base::Error("dial tcp: " + found.error().text(), found.error()));
    addrs = std::move(*found);
  }
  const ClientTrace* trace = opts.trace.get();

  std::optional<base::Error> first;
  for (const Address& a : addrs) {
    if (trace && trace->connectStart) trace->connectStart(a.text);
    auto fail = [&](std::string cause, const base::ErrorKind* kind = nullptr) {
      base::Error e("dial tcp " + a.text + ": " + cause, kind);
      if (trace && trace->connectDone) trace->connectDone(a.text, e.text());
      if (!first) first = e;
    };
    int fd = ::socket(a.ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      fail("socket: " + base::errnoText(errno));
      continue;
    }
    std::unique_ptr<Conn> c(new Conn(fd));
    c->deadline_ = opts.deadline ? opts.deadline->time_since_epoch().count() : kNoDeadline;
    c->setStop(opts.stop);
    c->watch_ = opts.watch;
    int rc;
    do {
      rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.ss), a.len);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EINPROGRESS) {
      fail("connect: " + base::errnoText(errno));
      continue;
    }
    if (rc != 0) {
      auto w = c->wait(POLLOUT, "dial");
      if (!w) {
        // Time is up for every address, not only this one; a client that
        // went away has no use for the others either.
        base::Error e = w.error();
        if (e.is(kTimeout) || e.is(kCanceled)) {
          const base::ErrorKind* kind = e.is(kTimeout) ? &kTimeout : &kCanceled;
          e = base::Error("dial tcp " + a.text + ": " + (kind == &kTimeout ? "i/o timeout" : "operation was canceled"), kind);
        }
        if (trace && trace->connectDone) trace->connectDone(a.text, e.text());
        return base::fail(e);
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        fail("connect: " + base::errnoText(err));
        continue;
      }
    }
    noDelay(fd);
    c->remote_ = a.text;
    c->remoteIP_ = ipOf(a.text);
    if (trace && trace->connectDone) trace->connectDone(a.text, "");
    return c;
  }
  return base::fail(*first);
}

const std::string& Conn::localAddr() const {
  std::call_once(localOnce_, [this] { local_ = localOf(fd_); });
  return local_;
}

base::Error Conn::opError(std::string_view op, std::string_view cause) const {
  const std::string& local = localAddr();
  std::string addrs = local.empty() ? remote_ : local + "->" + remote_;
  return base::Error(fmt::format("{} tcp {}: {}", op, addrs, cause));
}

base::Error Conn::closedError(std::string_view op) const {
  {
    std::lock_guard l(causeMu_);
    if (cause_) return *cause_;
  }
  if (stop_.stop_requested()) return base::Error(opError(op, "operation was canceled").text(), &kCanceled);
  return opError(op, kClosedText);
}

std::optional<base::Error> Conn::peerGone() {
  Conn& p = *watch_;
  if (p.closed_) {
    std::lock_guard l(p.causeMu_);
    return p.cause_.value_or(base::Error(std::string(kClientGone.name), &kClientGone));
  }
  if (p.ssl_ == nullptr) {
    // A plain client may send its next request and end its side: what is
    // waiting to be read says it is still there, and nothing more will
    // tell, so the watch ends.
    if (p.hasPending_) {
      watchOff_ = true;
      return std::nullopt;
    }
    char b;
    ssize_t r = ::recv(p.fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r > 0) {
      watchOff_ = true;
      return std::nullopt;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return std::nullopt;
    if (r < 0) return base::Error(fmt::format("{}: {}", kClientGone.name, base::errnoText(errno)), &kClientGone);
  }
  return base::Error(std::string(kClientGone.name), &kClientGone);
}

base::Result<void> Conn::wait(short events, std::string_view op, int maxMillis) {
  for (;;) {
    if (closed_) return base::fail(closedError(op));
    if (stop_.stop_requested()) {
      return base::fail(base::Error(opError(op, "operation was canceled").text(), &kCanceled));
    }
    int timeout = maxMillis;
    if (int64_t d = deadline_.load(std::memory_order_relaxed); d != kNoDeadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(Clock::time_point(Clock::duration(d)) - Clock::now()).count();
      if (left <= 0) return base::fail(base::Error(opError(op, "i/o timeout").text(), &kTimeout));
      int capped = left > INT_MAX ? INT_MAX : static_cast<int>(left);
      timeout = timeout < 0 ? capped : std::min(timeout, capped);
    }
    pollfd p[2] = {{fd_, events, 0}, {-1, 0, 0}};
    nfds_t n = 1;
    if (watch_ && !watchOff_) {
      p[1] = {watch_->fd_, POLLRDHUP, 0};
      n = 2;
    }
    int r = ::poll(p, n, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::fail(opError(op, "poll: " + base::errnoText(errno)));
    }
    if (closed_) return base::fail(closedError(op));
    if (stop_.stop_requested()) {
      return base::fail(base::Error(opError(op, "operation was canceled").text(), &kCanceled));
    }
    if (n == 2 && p[1].revents != 0) {
      if (auto gone = peerGone()) return base::fail(*gone);
    }
    if (r > 0 && p[0].revents != 0) return {};
    if (r == 0 && maxMillis >= 0) return {};
  }
}

base::Result<void> Conn::awaitReadable() {
  if (hasPending_) return {};
  if (ssl_ != nullptr) {
    std::lock_guard l(sslMu_);
    if (SSL_has_pending(ssl_)) return {};
  }
  return wait(POLLIN, "read");
}

void Conn::unread(std::string_view data) {
  std::lock_guard l(pendingMu_);
  pending_.insert(0, data);
  hasPending_ = !pending_.empty();
}

bool Conn::takePending(char* buf, size_t n, size_t& got) {
  if (!hasPending_) return false;
  std::lock_guard l(pendingMu_);
  if (pending_.empty()) return false;
  got = std::min(n, pending_.size());
  std::memcpy(buf, pending_.data(), got);
  pending_.erase(0, got);
  hasPending_ = !pending_.empty();
  return true;
}

base::Result<int> Conn::peekByte() {
  if (hasPending_) {
    std::lock_guard l(pendingMu_);
    if (!pending_.empty()) return static_cast<unsigned char>(pending_[0]);
  }
  for (;;) {
    if (closed_) return base::fail(closedError("read"));
    unsigned char b;
    ssize_t r = ::recv(fd_, &b, 1, MSG_PEEK);
    if (r == 1) return b;
    if (r == 0) {
      if (closed_ || stop_.stop_requested()) return base::fail(closedError("read"));
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto w = wait(POLLIN, "read"); !w) return base::fail(w.error());
      continue;
    }
    return base::fail(opError("read", "read: " + base::errnoText(errno)));
  }
}

Conn::SslStep Conn::sslOutcome(bool ok, int ret) {
  SslStep s{ret};
  if (ok) return s;
  s.err = SSL_get_error(ssl_, ret);
  s.sys = errno;
  if (s.err == SSL_ERROR_SSL || s.err == SSL_ERROR_SYSCALL) {
    fatal_ = true;
    s.text = takeSSLErrorText();
  }
  return s;
}

template <class Call>
base::Result<Conn::SslStep> Conn::retrySSL(const SslWaits& waits, Call call) {
  for (int tries = 1;; ++tries) {
    if (closed_) return base::fail(closedError(waits.op));
    SslStep s;
    {
      std::lock_guard l(sslMu_);
      ERR_clear_error();
      errno = 0;
      s = call();
    }
    base::Result<void> w;
    if (s.err == SSL_ERROR_WANT_READ) w = wait(POLLIN, waits.op, waits.readMillis);
    else if (s.err == SSL_ERROR_WANT_WRITE) w = wait(POLLOUT, waits.writeOp, waits.writeMillis);
    else return s;
    if (!w) return base::fail(w.error());
    if (tries == waits.tries) return s;
  }
}

base::Result<size_t> Conn::read(char* buf, size_t n) {
  if (n == 0) return 0;
  if (size_t got = 0; takePending(buf, n, got)) return got;
  if (ssl_ != nullptr) return readTLS(buf, n);
  for (;;) {
    if (closed_) return base::fail(closedError("read"));
    ssize_t r = ::recv(fd_, buf, n, 0);
    if (r > 0) return static_cast<size_t>(r);
    if (r == 0) {
      if (closed_ || stop_.stop_requested()) return base::fail(closedError("read"));
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto w = wait(POLLIN, "read"); !w) return base::fail(w.error());
      continue;
    }
    if (closed_ || stop_.stop_requested()) return base::fail(closedError("read"));
    return base::fail(opError("read", "read: " + base::errnoText(errno)));
  }
}

base::Result<size_t> Conn::readTLS(char* buf, size_t n) {
  size_t got = 0;
  auto s = retrySSL({.op = "read", .writeOp = "read"}, [&] {
    if (deferred_) {
      SslStep d{0, deferred_->err, deferred_->sys, deferred_->text};
      return d;
    }
    SslStep step = sslOutcome(SSL_read_ex(ssl_, buf, n, &got) == 1, 0);
    // Records already read ahead go in the same call: a large body then
    // moves in pieces of tens of kilobytes, not one record at a time.
    // What ends the stream or fails is kept for the next call.
    while (step.err == SSL_ERROR_NONE && got < n && SSL_has_pending(ssl_)) {
      size_t more = 0;
      ERR_clear_error();
      errno = 0;
      if (SSL_read_ex(ssl_, buf + got, n - got, &more) == 1) {
        got += more;
        continue;
      }
      SslStep next = sslOutcome(false, 0);
      if (next.err != SSL_ERROR_WANT_READ && next.err != SSL_ERROR_WANT_WRITE) {
        deferred_ = Deferred{next.err, next.sys, std::move(next.text)};
      }
      ERR_clear_error();
      break;
    }
    return step;
  });
  if (!s) return base::fail(s.error());
  switch (s->err) {
    case SSL_ERROR_NONE:
      return got;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    case SSL_ERROR_SYSCALL:
      if (closed_ || stop_.stop_requested()) return base::fail(closedError("read"));
      if (s->sys == 0) return 0;
      return base::fail(opError("read", "read: " + base::errnoText(s->sys)));
    default:
      if (closed_ || stop_.stop_requested()) return base::fail(closedError("read"));
      if (s->text == "unexpected EOF" || s->text.rfind("remote error", 0) == 0) return base::fail(s->text);
      return base::fail("local error: " + s->text);
  }
}

base::Result<void> Conn::write(std::string_view data) {
  if (ssl_ != nullptr) return writeTLS(data);
  while (!data.empty()) {
    if (closed_) return base::fail(closedError("write"));
    ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (r >= 0) {
      data.remove_prefix(static_cast<size_t>(r));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto w = wait(POLLOUT, "write"); !w) return base::fail(w.error());
      continue;
    }
    if (closed_ || stop_.stop_requested()) return base::fail(closedError("write"));
    return base::fail(opError("write", "write: " + base::errnoText(errno)));
  }
  return {};
}

base::Result<void> Conn::writeTLS(std::string_view data) {
  // Only a handshake message makes a write wait for input; a reader on
  // another thread may take that input first, so look again soon.
  constexpr SslWaits kWaits{.op = "write", .writeOp = "write", .readMillis = 10};
  while (!data.empty()) {
    size_t wrote = 0;
    auto s = retrySSL(kWaits, [&] { return sslOutcome(SSL_write_ex(ssl_, data.data(), data.size(), &wrote) == 1, 0); });
    if (!s) return base::fail(s.error());
    switch (s->err) {
      case SSL_ERROR_NONE:
        data.remove_prefix(wrote);
        continue;
      case SSL_ERROR_SYSCALL:
        if (closed_ || stop_.stop_requested()) return base::fail(closedError("write"));
        return base::fail(opError("write", "write: " + base::errnoText(s->sys == 0 ? EPIPE : s->sys)));
      default:
        if (closed_ || stop_.stop_requested()) return base::fail(closedError("write"));
        return base::fail("local error: " + s->text);
    }
  }
  return {};
}

namespace {

// The pipe a thread splices through, made on first use and kept for the
// thread's life. After a failure it may hold bytes nobody will take, so it
// is then thrown away.
struct SplicePipe {
  int r = -1, w = -1;
  ~SplicePipe() { reset(); }
  void reset() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
    r = w = -1;
  }
  bool ready() {
    if (r >= 0) return true;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    // Room for a good run of data per call; the default is 64 KiB.
    ::fcntl(w, F_SETPIPE_SZ, 1 << 20);
    return true;
  }
};

thread_local SplicePipe splicePipe;

}  // namespace

std::optional<Spliced> Conn::spliceTo(Conn& dst, size_t max) {
  if (ssl_ != nullptr || dst.ssl_ != nullptr || max == 0 || hasPending_) return std::nullopt;
  SplicePipe& pipe = splicePipe;
  if (!pipe.ready()) return std::nullopt;
  auto readFail = [](base::Error e) { return Spliced{0, std::move(e), false}; };
  // What was taken from this connection is gone from it whether or not it
  // reached the destination: the caller's count of the source must know.
  ssize_t in = 0;
  auto writeFail = [&](base::Error e) {
    pipe.reset();
    return Spliced{static_cast<size_t>(in), std::move(e), true};
  };
  for (;;) {
    if (closed_) return readFail(closedError("read"));
    in = ::splice(fd_, nullptr, pipe.w, nullptr, std::min<size_t>(max, 1 << 20), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (in > 0) break;
    if (in == 0) {
      if (closed_ || stop_.stop_requested()) return readFail(closedError("read"));
      return Spliced{};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (auto w = wait(POLLIN, "read"); !w) return readFail(w.error());
      continue;
    }
    int e = errno;
    pipe.reset();
    if (e == EINVAL) return std::nullopt;
    if (closed_ || stop_.stop_requested()) return readFail(closedError("read"));
    return readFail(opError("read", "read: " + base::errnoText(e)));
  }
  size_t left = static_cast<size_t>(in);
  while (left > 0) {
    if (dst.closed_) return writeFail(dst.closedError("write"));
    ssize_t out = ::splice(pipe.r, nullptr, dst.fd_, nullptr, left, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (out > 0) {
      left -= static_cast<size_t>(out);
      continue;
    }
    if (out < 0 && errno == EINTR) continue;
    if (out < 0 && errno == EAGAIN) {
      if (auto w = dst.wait(POLLOUT, "write"); !w) return writeFail(w.error());
      continue;
    }
    int e = out == 0 ? EPIPE : errno;
    if (dst.closed_) return writeFail(dst.closedError("write"));
    return writeFail(dst.opError("write", "write: " + base::errnoText(e)));
  }
  return Spliced{static_cast<size_t>(in)};
}

void Conn::closeWrite() {
  if (closed_) return;
  if (ssl_ != nullptr) {
    // close_notify is small; a full socket buffer is waited out briefly.
    constexpr SslWaits kWaits{.op = "write", .writeOp = "write", .writeMillis = 10, .tries = 100};
    (void)retrySSL(kWaits, [&] {
      SslStep s;
      if (fatal_ || !SSL_is_init_finished(ssl_)) return s;
      s.ret = SSL_shutdown(ssl_);
      if (s.ret < 0 && SSL_get_error(ssl_, s.ret) == SSL_ERROR_WANT_WRITE) s.err = SSL_ERROR_WANT_WRITE;
      ERR_clear_error();
      return s;
    });
    return;
  }
  ::shutdown(fd_, SHUT_WR);
}

void Conn::close() {
  if (closed_.exchange(true)) return;
  {
    // Any thread may close, also while the owner is still setting up TLS.
    std::lock_guard l(sslMu_);
    if (ssl_ != nullptr && !fatal_ && SSL_is_init_finished(ssl_)) {
      ERR_clear_error();
      SSL_shutdown(ssl_);
      ERR_clear_error();
    }
  }
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Conn::abort(base::Error cause) {
  {
    std::lock_guard l(causeMu_);
    if (!cause_) cause_ = std::move(cause);
  }
  close();
}

base::Result<void> Conn::handshake(SSL_CTX* ctx, std::string_view hostIn, const std::shared_ptr<SessionCache>& sessions,
                                   std::string_view origin) {
  std::string host(hostIn);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) {
    return base::fail("tls: either ServerName or InsecureSkipVerify must be specified in the tls.Config");
  }
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr || SSL_set_fd(ssl, fd_) != 1) {
    if (ssl) SSL_free(ssl);
    return base::fail(takeSSLErrorText());
  }
  verify_ = setUpClient(ssl, host, sessions, origin);
  ERR_clear_error();
  {
    std::lock_guard l(sslMu_);
    ssl_ = ssl;
  }
  return driveHandshake(true);
}

base::Result<void> Conn::accept(SSL_CTX* ctx, const std::function<base::Result<void>(SSL*)>& prepare) {
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr || SSL_set_fd(ssl, fd_) != 1) {
    if (ssl) SSL_free(ssl);
    return base::fail(takeSSLErrorText());
  }
  // A client may send its hello right behind the CONNECT head, so that the
  // proxy's parser already holds it: those bytes are read before the socket.
  std::string early;
  {
    std::lock_guard l(pendingMu_);
    early.swap(pending_);
    hasPending_ = false;
  }
  if (!early.empty()) {
    BIO* rb = prefixedSocketBio(fd_, std::move(early));
    if (rb == nullptr) {
      SSL_free(ssl);
      return base::fail("tls: cannot make the read buffer");
    }
    SSL_set0_rbio(ssl, rb);
  }
  SSL_set_accept_state(ssl);
  {
    std::lock_guard l(sslMu_);
    ssl_ = ssl;
  }
  if (prepare) {
    if (auto r = prepare(ssl); !r) {
      fatal_ = true;
      return r;
    }
  }
  return driveHandshake(false);
}

base::Result<void> Conn::driveHandshake(bool client) {
  {
    std::lock_guard l(pendingMu_);
    if (!pending_.empty()) return base::fail("tls: unread bytes before the handshake");
  }
  auto s = retrySSL({.op = "read", .writeOp = "write"}, [&] {
    int ret = client ? SSL_connect(ssl_) : SSL_accept(ssl_);
    return sslOutcome(ret == 1, ret);
  });
  if (!s) return base::fail(s.error());
  if (s->err == SSL_ERROR_NONE) return {};
  const int err = s->err, sys = s->sys;
  std::string text = std::move(s->text);
  fatal_ = true;
  if (closed_) return base::fail(closedError("read"));
  if (client && verify_ && verify_->code != X509_V_OK) {
    return base::fail("tls: failed to verify certificate: " + verifyErrorText(*verify_));
  }
  if (err == SSL_ERROR_SYSCALL && text.empty()) {
    if (sys == 0) return base::fail("EOF");
    return base::fail(opError("read", "read: " + base::errnoText(sys)));
  }
  if (text.empty()) text = "tls: handshake failure";
  return base::fail(text);
}

}  // namespace pelwin::engine
