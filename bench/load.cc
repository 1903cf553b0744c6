// A small HTTP load tool for bench/load.sh: a loopback origin, and a client
// that drives keep-alive connections at it, directly or through a proxy
// (absolute-form requests for http, CONNECT then TLS for https).
//
//   pelwin_load origin PORT [CERT KEY]   serve http (https with a cert) on 127.0.0.1
//       GET /small  -> 13 bytes;  GET /bytes/N -> N zero bytes
//       GET /cut    -> announces 1000000 bytes, sends 64 KiB, resets
//       GET /hang   -> never answers;  GET /slow -> 1 KiB every 10 ms, for ever
//       GET /fields/N -> a head of N tiny fields
//       POST /sink  -> reads the body to its end and answers "received N"
//   pelwin_load idle HOST:PORT N SECONDS     N connections that say nothing
//   pelwin_load trickle HOST:PORT N SECONDS  N heads sent a byte a second
//   pelwin_load leave URL --proxy H:P N MS   N requests given up after MS ms
//   pelwin_load fields URL --proxy H:P N COUNT  COUNT requests of N fields
//   pelwin_load relay PORT    a bare forwarding proxy on 127.0.0.1 for plain
//       GET requests: a fresh upstream connection per request, the answer
//       copied through a 1 MiB buffer, nothing parsed beyond the framing and
//       nothing recorded; the floor of what any proxy costs on this machine
//   pelwin_load run URL [--proxy HOST:PORT] [--cacert FILE] [--conns N]
//                       [--seconds S] [--requests N] [--fresh]
//       --fresh opens a new connection for every request (the cost a proxy
//       that never reuses upstream connections pays on each of them)
//       prints: requests, rps, p50_us, p99_us, mib_per_s
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Origin: one io_context per core, each with its own acceptor on the port.

const std::string& zeros() {
  static const std::string z(1 << 20, '\0');
  return z;
}

tcp::socket& socketOf(tcp::socket& s) { return s; }
tcp::socket& socketOf(net::ssl::stream<tcp::socket>& s) { return s.next_layer(); }

// The misbehaving answers; true when the connection is done for.
template <class Stream>
net::awaitable<bool> serveHostile(Stream& s, std::string_view target) {
  if (target == "/cut") {
    std::string out = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + zeros().substr(0, 64 << 10);
    co_await net::async_write(s, net::buffer(out), net::as_tuple(net::use_awaitable));
    net::steady_timer t(co_await net::this_coro::executor, std::chrono::milliseconds(50));
    co_await t.async_wait(net::as_tuple(net::use_awaitable));
    socketOf(s).set_option(net::socket_base::linger(true, 0));
    socketOf(s).close();
    co_return true;
  }
  if (target == "/hang") {
    char b[256];
    for (;;) {
      auto [ec, n] = co_await socketOf(s).async_read_some(net::buffer(b), net::as_tuple(net::use_awaitable));
      if (ec) co_return true;
    }
  }
  if (target == "/slow") {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n";
    auto [e0, n0] = co_await net::async_write(s, net::buffer(head), net::as_tuple(net::use_awaitable));
    while (!e0) {
      net::steady_timer t(co_await net::this_coro::executor, std::chrono::milliseconds(10));
      co_await t.async_wait(net::as_tuple(net::use_awaitable));
      auto [ec, n] = co_await net::async_write(s, net::buffer(zeros().data(), 1024), net::as_tuple(net::use_awaitable));
      if (ec) break;
    }
    co_return true;
  }
  if (target.starts_with("/fields/")) {
    long n = std::strtol(std::string(target.substr(8)).c_str(), nullptr, 10);
    std::string out = "HTTP/1.1 200 OK\r\n";
    for (long i = 0; i < n; ++i) out += "X-F" + std::to_string(i) + ": v\r\n";
    out += "Content-Length: 0\r\n\r\n";
    auto [ec, w] = co_await net::async_write(s, net::buffer(out), net::as_tuple(net::use_awaitable));
    co_return bool(ec);
  }
  co_return false;
}

// Reads a request body to its end and forgets it: straight from the stream
// in large reads when its length is known, so that the origin is never what
// limits an upload; through the parser when it comes chunked.
template <class Stream>
net::awaitable<bool> discardBody(Stream& s, beast::flat_buffer& buf, http::request_parser<http::buffer_body>& parser,
                                 uint64_t& total) {
  static thread_local std::vector<char> scratch(1 << 20);
  if (parser.is_done()) co_return true;
  if (!parser.chunked() && parser.content_length_remaining()) {
    uint64_t left = *parser.content_length_remaining();
    size_t have = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
    buf.consume(have);
    left -= have;
    total += have;
    while (left > 0) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(left, scratch.size()));
      auto [ec, n] = co_await s.async_read_some(net::buffer(scratch.data(), want), net::as_tuple(net::use_awaitable));
      if (ec) co_return false;
      left -= n;
      total += n;
    }
    co_return true;
  }
  while (!parser.is_done()) {
    parser.get().body().data = scratch.data();
    parser.get().body().size = scratch.size();
    auto [ec, n] = co_await http::async_read(s, buf, parser, net::as_tuple(net::use_awaitable));
    total += scratch.size() - parser.get().body().size;
    if (ec && ec != http::error::need_buffer) co_return false;
  }
  co_return true;
}

template <class Stream>
net::awaitable<void> serveHTTP(Stream& s) {
  beast::flat_buffer buf;
  for (;;) {
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(1 << 20);
    parser.body_limit(boost::none);
    auto [ec, n] = co_await http::async_read_header(s, buf, parser, net::as_tuple(net::use_awaitable));
    if (ec) co_return;
    uint64_t received = 0;
    if (!co_await discardBody(s, buf, parser, received)) co_return;
    auto& req = parser.get();
    std::string_view target = req.target();
    if (size_t p = target.find("://"); p != std::string_view::npos) {
      size_t slash = target.find('/', p + 3);
      target = slash == std::string_view::npos ? "/" : target.substr(slash);
    }
    if (target == "/cut" || target == "/hang" || target == "/slow" || target.starts_with("/fields/")) {
      if (co_await serveHostile(s, target)) co_return;
      continue;
    }
    if (target == "/sink") {
      std::string body = "received " + std::to_string(received) + "\n";
      std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
      auto [we, wn] = co_await net::async_write(s, net::buffer(out), net::as_tuple(net::use_awaitable));
      if (we || !req.keep_alive()) co_return;
      continue;
    }
    uint64_t size = 13;
    bool zero = false;
    if (target.starts_with("/bytes/")) {
      size = std::strtoull(std::string(target.substr(7)).c_str(), nullptr, 10);
      zero = true;
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(size) + "\r\n\r\n";
    if (!zero) {
      head += "hello, world\n";
      auto [we, wn] = co_await net::async_write(s, net::buffer(head), net::as_tuple(net::use_awaitable));
      if (we) co_return;
    } else {
      auto [we, wn] = co_await net::async_write(s, net::buffer(head), net::as_tuple(net::use_awaitable));
      if (we) co_return;
      uint64_t left = size;
      while (left > 0) {
        size_t k = static_cast<size_t>(std::min<uint64_t>(left, zeros().size()));
        auto [e2, n2] = co_await net::async_write(s, net::buffer(zeros().data(), k), net::as_tuple(net::use_awaitable));
        if (e2) co_return;
        left -= k;
      }
    }
    if (!req.keep_alive()) co_return;
  }
}

net::awaitable<void> session(tcp::socket sock, net::ssl::context* tls) {
  sock.set_option(tcp::no_delay(true));
  if (tls == nullptr) {
    co_await serveHTTP(sock);
    co_return;
  }
  net::ssl::stream<tcp::socket> s(std::move(sock), *tls);
  auto [ec] = co_await s.async_handshake(net::ssl::stream_base::server, net::as_tuple(net::use_awaitable));
  if (ec) co_return;
  co_await serveHTTP(s);
}

net::awaitable<void> acceptLoop(tcp::acceptor& acc, net::ssl::context* tls) {
  for (;;) {
    auto [ec, sock] = co_await acc.async_accept(net::as_tuple(net::use_awaitable));
    if (ec) continue;
    net::co_spawn(acc.get_executor(), session(std::move(sock), tls), net::detached);
  }
}

int origin(int argc, char** argv) {
  if (argc < 3) return 2;
  unsigned short port = static_cast<unsigned short>(std::atoi(argv[2]));
  std::unique_ptr<net::ssl::context> tls;
  if (argc >= 5) {
    tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    tls->use_certificate_chain_file(argv[3]);
    tls->use_private_key_file(argv[4], net::ssl::context::pem);
  }
  unsigned n = std::max(1u, std::thread::hardware_concurrency() / 2);
  std::vector<std::unique_ptr<net::io_context>> iocs;
  std::vector<std::unique_ptr<tcp::acceptor>> accs;
  for (unsigned i = 0; i < n; ++i) {
    iocs.push_back(std::make_unique<net::io_context>(1));
    auto acc = std::make_unique<tcp::acceptor>(*iocs.back());
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port);
    acc->open(ep.protocol());
    acc->set_option(net::socket_base::reuse_address(true));
    int one = 1;
    ::setsockopt(acc->native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    acc->bind(ep);
    acc->listen(4096);
    net::co_spawn(*iocs.back(), acceptLoop(*acc, tls.get()), net::detached);
    accs.push_back(std::move(acc));
  }
  std::printf("origin listening 127.0.0.1:%u\n", port);
  std::fflush(stdout);
  std::vector<std::thread> threads;
  for (auto& io : iocs) threads.emplace_back([&io] { io->run(); });
  for (auto& t : threads) t.join();
  return 0;
}

// ---------------------------------------------------------------------------
// Client

struct Target {
  bool https = false;
  std::string host;
  std::string port;
  std::string path;
};

std::optional<Target> parseURL(std::string u) {
  Target t;
  if (u.rfind("https://", 0) == 0) {
    t.https = true;
    u = u.substr(8);
  } else if (u.rfind("http://", 0) == 0) {
    u = u.substr(7);
  } else {
    return std::nullopt;
  }
  size_t slash = u.find('/');
  std::string auth = u.substr(0, slash);
  t.path = slash == std::string::npos ? "/" : u.substr(slash);
  size_t colon = auth.rfind(':');
  t.host = auth.substr(0, colon);
  t.port = colon == std::string::npos ? (t.https ? "443" : "80") : auth.substr(colon + 1);
  return t;
}

int dialTCP(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  if (fd >= 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

// One keep-alive connection, plain or TLS.
class Link {
 public:
  ~Link() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }

  bool open(const Target& t, const std::optional<std::pair<std::string, std::string>>& proxy, SSL_CTX* ctx) {
    fd_ = proxy ? dialTCP(proxy->first, proxy->second) : dialTCP(t.host, t.port);
    if (fd_ < 0) return false;
    if (proxy && t.https) {
      std::string req = "CONNECT " + t.host + ":" + t.port + " HTTP/1.1\r\nHost: " + t.host + ":" + t.port + "\r\n\r\n";
      if (!sendAll(req)) return false;
      // Read the answer byte by byte so nothing of the tunnel is taken.
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos) {
        if (::recv(fd_, &c, 1, 0) != 1) return false;
        head.push_back(c);
      }
      if (head.find(" 200") == std::string::npos) return false;
    }
    if (t.https) {
      ssl_ = SSL_new(ctx);
      SSL_set_fd(ssl_, fd_);
      SSL_set_tlsext_host_name(ssl_, t.host.c_str());
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), t.host.c_str());
      if (SSL_connect(ssl_) != 1) {
        ERR_print_errors_fp(stderr);
        return false;
      }
    }
    return true;
  }

  bool sendAll(std::string_view d) {
    while (!d.empty()) {
      ssize_t n = ssl_ ? SSL_write(ssl_, d.data(), static_cast<int>(d.size())) : ::send(fd_, d.data(), d.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      d.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  ssize_t recvSome(char* b, size_t n) {
    return ssl_ ? SSL_read(ssl_, b, static_cast<int>(n)) : ::recv(fd_, b, n, 0);
  }

  // One response; its body is counted, not kept. False when the connection
  // broke or the framing was not understood.
  bool readResponse(uint64_t& bodyBytes) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return false;
    }
    std::string head = buf_.substr(0, end + 4);
    buf_.erase(0, end + 4);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (size_t p = lower.find("\r\ncontent-length:"); p != std::string::npos) {
      uint64_t len = std::strtoull(lower.c_str() + p + 17, nullptr, 10);
      bodyBytes += len;
      return skip(len);
    }
    if (lower.find("transfer-encoding: chunked") != std::string::npos) {
      for (;;) {
        size_t le;
        while ((le = buf_.find("\r\n")) == std::string::npos) {
          if (!fill()) return false;
        }
        uint64_t len = std::strtoull(buf_.c_str(), nullptr, 16);
        buf_.erase(0, le + 2);
        if (!skip(len + 2)) return false;
        bodyBytes += len;
        if (len == 0) return true;
      }
    }
    return true;
  }

 private:
  bool fill() {
    char tmp[65536];
    ssize_t n = recvSome(tmp, sizeof tmp);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  bool skip(uint64_t n) {
    uint64_t have = std::min<uint64_t>(n, buf_.size());
    buf_.erase(0, have);
    n -= have;
    std::vector<char> tmp(1 << 18);
    while (n > 0) {
      ssize_t r = recvSome(tmp.data(), static_cast<size_t>(std::min<uint64_t>(n, tmp.size())));
      if (r <= 0) return false;
      n -= static_cast<uint64_t>(r);
    }
    return true;
  }

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string buf_;
};

int run(int argc, char** argv) {
  if (argc < 3) return 2;
  auto t = parseURL(argv[2]);
  if (!t) {
    std::fprintf(stderr, "bad url\n");
    return 2;
  }
  std::optional<std::pair<std::string, std::string>> proxy;
  std::string cacert;
  int conns = 8;
  double seconds = 5;
  long requests = 0;
  bool fresh = false;
  bool closeHdr = false;
  for (int i = 3; i < argc; ++i) {
    std::string k = argv[i];
    if (k == "--fresh") {
      fresh = true;
      continue;
    }
    if (k == "--close") {
      closeHdr = true;
      continue;
    }
    if (i + 1 >= argc) break;
    std::string v = argv[++i];
    if (k == "--proxy") {
      size_t c = v.rfind(':');
      proxy = std::make_pair(v.substr(0, c), v.substr(c + 1));
    } else if (k == "--cacert") {
      cacert = v;
    } else if (k == "--conns") {
      conns = std::atoi(v.c_str());
    } else if (k == "--seconds") {
      seconds = std::atof(v.c_str());
    } else if (k == "--requests") {
      requests = std::atol(v.c_str());
    }
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (!cacert.empty()) SSL_CTX_load_verify_locations(ctx, cacert.c_str(), nullptr);

  std::string req = "GET " + (proxy && !t->https ? "http://" + t->host + ":" + t->port + t->path : t->path) +
                    " HTTP/1.1\r\nHost: " + t->host + ":" + t->port + "\r\nUser-Agent: pelwin-load\r\n" +
                    (closeHdr ? "Connection: close\r\n" : "") + "\r\n";
  std::atomic<bool> stop{false};
  std::atomic<long> issued{0};
  std::mutex mu;
  std::vector<double> lat;
  uint64_t bytes = 0;
  long failures = 0;
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < conns; ++c) {
    threads.emplace_back([&] {
      std::vector<double> mine;
      uint64_t myBytes = 0;
      long myFail = 0;
      auto link = std::make_unique<Link>();
      bool open = link->open(*t, proxy, ctx);
      while (!stop) {
        if (requests > 0 && issued.fetch_add(1) >= requests) break;
        if (!open) {
          ++myFail;
          link = std::make_unique<Link>();
          open = link->open(*t, proxy, ctx);
          if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        auto t0 = Clock::now();
        if (fresh) {
          link = std::make_unique<Link>();
          if (!link->open(*t, proxy, ctx)) {
            ++myFail;
            continue;
          }
        }
        if (!link->sendAll(req) || !link->readResponse(myBytes)) {
          open = false;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      std::lock_guard l(mu);
      lat.insert(lat.end(), mine.begin(), mine.end());
      bytes += myBytes;
      failures += myFail;
    });
  }
  if (requests == 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
  }
  for (auto& th : threads) th.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) { return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, static_cast<size_t>(p * lat.size()))]; };
  std::printf("requests %zu failures %ld rps %.0f p50_us %.0f p99_us %.0f mib_per_s %.0f\n", lat.size(), failures,
              lat.size() / elapsed, pct(0.50), pct(0.99), bytes / elapsed / (1 << 20));
  SSL_CTX_free(ctx);
  return lat.empty() ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hostile clients

std::pair<std::string, std::string> hostPort(const std::string& hp) {
  size_t c = hp.rfind(':');
  return {hp.substr(0, c), hp.substr(c + 1)};
}

// Connections that never say a word, held for a while.
int idle(int argc, char** argv) {
  if (argc < 5) return 2;
  auto [host, port] = hostPort(argv[2]);
  int n = std::atoi(argv[3]);
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return 1;
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    (void)::connect(fd, res->ai_addr, res->ai_addrlen);
    fds.push_back(fd);
  }
  ::freeaddrinfo(res);
  std::printf("idle %zu\n", fds.size());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[4])));
  for (int fd : fds) ::close(fd);
  return 0;
}

// Heads that arrive a byte a second.
int trickle(int argc, char** argv) {
  if (argc < 5) return 2;
  auto [host, port] = hostPort(argv[2]);
  int n = std::atoi(argv[3]);
  double seconds = std::atof(argv[4]);
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    int fd = dialTCP(host, port);
    if (fd >= 0) fds.push_back(fd);
  }
  const std::string head = "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'x');
  auto start = Clock::now();
  for (size_t i = 0; Clock::now() - start < std::chrono::duration<double>(seconds); ++i) {
    for (int fd : fds) (void)::send(fd, head.data() + (i % head.size()), 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  for (int fd : fds) ::close(fd);
  return 0;
}

// Requests through a proxy given up after a while, or heads of many fields.
int leaveOrFields(int argc, char** argv, bool leave) {
  if (argc < 7 || std::string(argv[3]) != "--proxy") return 2;
  auto t = parseURL(argv[2]);
  if (!t) return 2;
  auto [ph, pp] = hostPort(argv[4]);
  long n = std::atol(argv[5]);
  long k = std::atol(argv[6]);
  std::string fields;
  if (!leave) {
    for (long i = 0; i < n; ++i) fields += "X-F" + std::to_string(i) + ": v\r\n";
  }
  std::string req = "GET http://" + t->host + ":" + t->port + t->path + " HTTP/1.1\r\nHost: " + t->host + ":" +
                    t->port + "\r\n" + fields + "\r\n";
  long answered = 0;
  for (long i = 0; i < (leave ? n : k); ++i) {
    int fd = dialTCP(ph, pp);
    if (fd < 0) continue;
    (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    if (leave) {
      std::this_thread::sleep_for(std::chrono::milliseconds(k));
    } else {
      char b[512];
      if (::recv(fd, b, sizeof b, 0) > 0) ++answered;
    }
    ::close(fd);
  }
  std::printf("sent %ld answered %ld\n", leave ? n : k, answered);
  return 0;
}

// ---------------------------------------------------------------------------
// A bare relay: what forwarding alone costs, with nothing recorded.

// Reads until the end of a head; what came behind it stays in `buf`.
bool readHead(int fd, std::string& buf, std::string& head) {
  char b[16384];
  for (;;) {
    if (size_t end = buf.find("\r\n\r\n"); end != std::string::npos) {
      head = buf.substr(0, end + 4);
      buf.erase(0, end + 4);
      return true;
    }
    ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n <= 0) return false;
    buf.append(b, static_cast<size_t>(n));
  }
}

bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// One exchange: the request line made origin-form, the answer passed back
// up to the end its Content-Length gives.
bool relayOne(int client, const std::string& head, std::vector<char>& buf) {
  size_t sp = head.find(' ');
  size_t scheme = head.find("://", sp);
  if (sp == std::string::npos || scheme == std::string::npos) return false;
  size_t path = head.find('/', scheme + 3);
  if (path == std::string::npos) return false;
  size_t auth = scheme + 3;
  auto [host, port] = hostPort(head.substr(auth, path - auth));
  int up = dialTCP(host, port);
  if (up < 0) return false;
  std::string out = head.substr(0, sp + 1) + head.substr(path);
  std::string rest, respHead;
  bool ok = sendAll(up, out.data(), out.size()) && readHead(up, rest, respHead);
  long long left = -1;
  if (ok) {
    size_t cl = respHead.find("Content-Length: ");
    left = cl == std::string::npos ? 0 : std::atoll(respHead.c_str() + cl + 16);
    left -= static_cast<long long>(rest.size());
    ok = sendAll(client, respHead.data(), respHead.size()) && sendAll(client, rest.data(), rest.size());
  }
  while (ok && left > 0) {
    ssize_t n = ::recv(up, buf.data(), std::min<size_t>(buf.size(), static_cast<size_t>(left)), 0);
    if (n <= 0) ok = false;
    else {
      left -= n;
      ok = sendAll(client, buf.data(), static_cast<size_t>(n));
    }
  }
  ::close(up);
  return ok;
}

int relay(int argc, char** argv) {
  if (argc < 3) return 2;
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1024) != 0) return 1;
  for (;;) {
    int c = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::thread([c] {
      int on = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::vector<char> buf(1 << 20);
      std::string pending, head;
      while (readHead(c, pending, head) && relayOne(c, head, buf)) {
      }
      ::close(c);
    }).detach();
  }
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "origin") return origin(argc, argv);
  if (cmd == "run") return run(argc, argv);
  if (cmd == "relay") return relay(argc, argv);
  if (cmd == "idle") return idle(argc, argv);
  if (cmd == "trickle") return trickle(argc, argv);
  if (cmd == "leave") return leaveOrFields(argc, argv, true);
  if (cmd == "fields") return leaveOrFields(argc, argv, false);
  std::fprintf(stderr, "usage: pelwin_load origin PORT [CERT KEY] | run URL [--proxy H:P] [--cacert F] [--conns N] [--seconds S] [--requests N]\n");
  return 2;
}
