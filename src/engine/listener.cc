#include "engine/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "base/fs.h"
#include "base/url.h"

namespace pelwin::engine {

void raiseDescriptorLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Every client connection and every exchange it makes takes a
    // descriptor; a browser opens hundreds. The soft limit is often far
    // below what the system allows this process.
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
      lim.rlim_cur = lim.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
  });
}

base::Result<std::shared_ptr<Listener>> Listener::listen(std::string_view addr) {
  auto fail = [&](const std::string& cause) {
    return base::failf("listen tcp {}: {}", addr, cause);
  };
  auto hp = base::splitHostPort(addr);
  if (!hp) return fail(hp.error().text());
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  std::string host = hp->host;
  bool any = host.empty();
  if (any) {
    host = "::";
    hints.ai_family = AF_INET6;
    hints.ai_flags |= AI_NUMERICHOST;
  }
  addrinfo* res = nullptr;
  std::string port = hp->port.empty() ? "0" : hp->port;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0 && any) {
    host = "0.0.0.0";
    hints.ai_family = AF_INET;
    rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  }
  if (rc != 0) return fail("lookup " + hp->host + ": " + (rc == EAI_NONAME ? std::string("no such host") : ::gai_strerror(rc)));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, ::freeaddrinfo);
  // Go prefers the first IPv4 address of a name.
  addrinfo* pick = res;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;
      break;
    }
  }
  int fd = ::socket(pick->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + base::errnoText(errno));
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (pick->ai_family == AF_INET6 && any) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd, pick->ai_addr, pick->ai_addrlen) != 0) {
    int e = errno;
    ::close(fd);
    return fail("bind: " + base::errnoText(e));
  }
  if (::listen(fd, 4096) != 0) {
    int e = errno;
    ::close(fd);
    return fail("listen: " + base::errnoText(e));
  }
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    int e = errno;
    ::close(fd);
    return fail("eventfd: " + base::errnoText(e));
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  char buf[INET6_ADDRSTRLEN] = {};
  std::string text;
  if (ss.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    text = base::joinHostPort(buf, std::to_string(ntohs(in->sin_port)));
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    text = base::joinHostPort(buf, std::to_string(ntohs(in6->sin6_port)));
  }
  return std::shared_ptr<Listener>(new Listener(fd, wake, std::move(text)));
}

Listener::~Listener() {
  ::close(fd_);
  ::close(wake_);
}

void Listener::close() {
  if (closed_.exchange(true)) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t r = ::write(wake_, &one, sizeof one);
  ::shutdown(fd_, SHUT_RDWR);
}

base::Result<std::unique_ptr<Conn>> Listener::accept() {
  for (;;) {
    if (closed_) return base::fail("accept tcp " + addr_ + ": use of closed network connection");
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      auto c = Conn::adopt(fd, reinterpret_cast<sockaddr*>(&peer));
      if (!c) {
        // That one connection is lost, not the listener: the server backs
        // off as it does when accept itself runs short.
        ::close(fd);
        return base::fail(base::Error("accept tcp " + addr_ + ": " + c.error().text(), &kTemporary));
      }
      return c;
    }
    int e = errno;
    if (e == EINTR || e == ECONNABORTED) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      ::poll(p, 2, -1);
      continue;
    }
    base::Error err("accept tcp " + addr_ + ": accept4: " + base::errnoText(e),
                    (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) ? &kTemporary : nullptr);
    return base::fail(err);
  }
}

}  // namespace pelwin::engine
