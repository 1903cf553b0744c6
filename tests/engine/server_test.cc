// The proxy engine on its own, spoken to with raw sockets where the exact
// bytes matter: framing, limits, CONNECT with bytes behind its head, the
// warnings' form, upgrades, tunnels through another proxy, and stopping.
#include "engine/server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "source/proxy/ca.h"
#include "support/loopback.h"
#include "support/tempdir.h"

namespace pelwin::engine {
namespace server_test {

using namespace std::chrono_literals;
using testing::TestConn;
using testing::TestServer;

// Warnings as the engine hands them over: the format and typed arguments.
struct CapLogger : Logger {
  struct Line {
    std::string format;
    std::vector<LogArg> args;
  };
  std::mutex mu;
  std::vector<Line> lines;
  void Printf(std::string_view format, std::span<const LogArg> args) override {
    std::lock_guard l(mu);
    lines.push_back({std::string(format), {args.begin(), args.end()}});
  }
  std::vector<Line> all() {
    std::lock_guard l(mu);
    return lines;
  }
};

// A server on 127.0.0.1:0 serving on its own thread.
struct Engine {
  std::shared_ptr<CapLogger> log = std::make_shared<CapLogger>();
  std::shared_ptr<ProxyServer> s;
  std::shared_ptr<Listener> ln;
  std::thread t;

  explicit Engine(const std::function<void(ProxyServer&)>& setup = nullptr, std::shared_ptr<Listener> l = nullptr,
                  std::chrono::nanoseconds headTimeout = std::chrono::seconds(60)) {
    s = ProxyServer::create(
        ProxyOptions{.logger = log, .keepAcceptEncoding = false, .transport = nullptr, .headTimeout = headTimeout});
    if (setup) setup(*s);
    ln = l ? l : Listener::listen("127.0.0.1:0").value();
    t = std::thread([this] { (void)s->serve(ln); });
  }
  ~Engine() {
    (void)s->shutdown(1s);
    ln->close();
    t.join();
    for (auto end = std::chrono::steady_clock::now() + 10s; s->connections() > 0 && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(2ms);
    }
  }
  std::string addr() const { return ln->addr(); }
  uint16_t port() const { return static_cast<uint16_t>(std::stoi(addr().substr(addr().rfind(':') + 1))); }
};

using Raw = testing::RawClient;

Response answer(int code, std::string body, int64_t length, base::Header h = {}) {
  Response r;
  r.statusCode = code;
  r.header = std::move(h);
  r.contentLength = length;
  r.body = stringBody(std::move(body));
  return r;
}

// Gives its pieces, then fails: an upstream that broke mid-body.
class BrokenBody : public Body {
 public:
  explicit BrokenBody(std::string data) : data_(std::move(data)) {}
  base::Result<size_t> read(char* buf, size_t n) override {
    if (done_) return base::fail("read tcp: connection reset by peer");
    size_t k = std::min(n, data_.size());
    std::memcpy(buf, data_.data(), k);
    done_ = true;
    return k;
  }
  void close() override {}

 private:
  std::string data_;
  bool done_ = false;
};

TEST(ProxyServer, FramesResponsesAndKeepsConnectionsAlive) {
  Engine e([](ProxyServer& s) {
    s.onRequest([](Request& req, ProxyCtx&) -> std::optional<Response> {
      std::string p = req.url.path;
      if (p == "/len") return answer(200, "hello", 5);
      if (p == "/unknown") return answer(200, "streamed", -1);
      if (p == "/nocontent") return answer(204, "", -1);
      if (p == "/notmodified") return answer(304, "", -1, [] {
        base::Header h;
        h.set("Etag", "\"x\"");
        return h;
      }());
      if (p == "/odd") {
        // As an edited header might come back from a breakpoint.
        base::Header h;
        h.add("Bad Name", "x");
        h.add("X-Split", "a\r\nInjected: yes");
        return answer(200, "", 0, h);
      }
      if (p == "/broken-len") {
        Response r = answer(200, "", 100);
        r.body = std::make_unique<BrokenBody>("only part");
        return r;
      }
      if (p == "/broken-chunked") {
        Response r = answer(200, "", -1);
        r.body = std::make_unique<BrokenBody>("only part");
        return r;
      }
      return answer(200, req.method + " " + req.host + " " + (req.header.has("Host") ? "host-header" : "no-host-header"), -1);
    });
  });
  {
    Raw c(e.port());
    // Three requests on one HTTP/1.1 connection.
    c.send("GET http://a.test/len HTTP/1.1\r\nHost: a.test\r\n\r\n");
    EXPECT_EQ(c.until("hello"), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    c.send("GET http://a.test/unknown HTTP/1.1\r\nHost: a.test\r\n\r\n");
    EXPECT_EQ(c.until("0\r\n\r\n"), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nstreamed\r\n0\r\n\r\n");
    c.send("HEAD http://a.test/len HTTP/1.1\r\nHost: a.test\r\n\r\n");
    EXPECT_EQ(c.until("\r\n\r\n"), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    c.send("GET http://a.test/nocontent HTTP/1.1\r\nHost: a.test\r\n\r\n");
    EXPECT_EQ(c.until("\r\n\r\n"), "HTTP/1.1 204 No Content\r\n\r\n");
    c.send("GET http://a.test/notmodified HTTP/1.1\r\nHost: a.test\r\n\r\n");
    EXPECT_EQ(c.until("\r\n\r\n"), "HTTP/1.1 304 Not Modified\r\nEtag: \"x\"\r\n\r\n");
    c.send("GET http://a.test/odd HTTP/1.1\r\nHost: a.test\r\n\r\n");
    EXPECT_EQ(c.until("\r\n\r\n"), "HTTP/1.1 200 OK\r\nX-Split: a  Injected: yes\r\nContent-Length: 0\r\n\r\n");
    // Host goes into the request's host, not its header.
    c.send("GET http://a.test/who HTTP/1.1\r\nHost: a.test\r\nConnection: close\r\n\r\n");
    bool closed = false;
    EXPECT_EQ(c.rest(&closed),
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
              "19\r\nGET a.test no-host-header\r\n0\r\n\r\n");
    EXPECT_TRUE(closed);
  }
  {
    Raw c(e.port());
    c.send("GET http://a.test/len HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(c.until("hello"), "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello");
    // A length nobody knows ends with the connection for HTTP/1.0.
    c.send("GET http://a.test/unknown HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    bool closed = false;
    EXPECT_EQ(c.rest(&closed), "HTTP/1.0 200 OK\r\n\r\nstreamed");
    EXPECT_TRUE(closed);
  }
  // A body that breaks never ends as if it were whole.
  for (const char* path : {"/broken-len", "/broken-chunked"}) {
    SCOPED_TRACE(path);
    Raw c(e.port());
    c.send(fmt::format("GET http://a.test{} HTTP/1.1\r\nHost: a.test\r\n\r\n", path));
    bool closed = false;
    std::string got = c.rest(&closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(got.ends_with(std::string_view(path) == "/broken-len" ? "\r\n\r\nonly part" : "\r\nonly part\r\n")) << got;
  }
}

TEST(ProxyServer, RefusesWhatItCannotFrame) {
  Engine e([](ProxyServer& s) {
    s.onRequest([](Request&, ProxyCtx&) -> std::optional<Response> { return answer(200, "ok", 2); });
  });
  // Many fields adding up to more than 1 MiB, and one field longer than
  // Beast can hold.
  std::string huge, under, many, most;
  for (int i = 0; i < 33; ++i) huge += fmt::format("X-Big-{}: {}\r\n", i, std::string(32 << 10, 'a'));
  for (int i = 0; i < 30; ++i) under += fmt::format("X-Big-{}: {}\r\n", i, std::string(32 << 10, 'a'));
  // Fields are counted as well as bytes; Host is one of them.
  for (int i = 0; i < 10000; ++i) many += fmt::format("X-F{}: v\r\n", i);
  for (int i = 0; i < 9999; ++i) most += fmt::format("X-F{}: v\r\n", i);
  struct Case {
    std::string request, want;
  };
  std::vector<Case> cases = {
      {"POST http://a.test/ HTTP/1.1\r\nHost: a.test\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"POST http://a.test/ HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
       "Unsupported transfer encoding"},
      {"GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n" + huge + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
       "close\r\n\r\n431 Request Header Fields Too Large"},
      {"GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\nX-Long: " + std::string(100 << 10, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n" + many + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"GET /x HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request: missing required Host header\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Connection: close\r\n\r\n400 Bad Request: missing required Host header"},
      {"GET http://a.test/ HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request: too many Host headers"},
      {"GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\nExpect: something\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    Raw r(e.port());
    r.send(c.request);
    bool closed = false;
    std::string got = r.rest(&closed);
    EXPECT_TRUE(got.starts_with(c.want)) << got;
    EXPECT_TRUE(closed);
  }
  // Just under the limits is fine.
  for (const std::string& fields : {under, most}) {
    Raw ok(e.port());
    ok.send("GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n" + fields + "\r\n");
    EXPECT_EQ(ok.until("ok"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  }
}

TEST(ProxyServer, AHeadGetsItsTimeFromItsFirstByte) {
  Engine e(
      [](ProxyServer& s) {
        s.onConnect([](const std::string&, ProxyCtx&) { return ConnectAction{ConnectAction::kIntercept, nullptr}; });
        s.onRequest([](Request&, ProxyCtx&) -> std::optional<Response> { return answer(200, "ok", 2); });
      },
      nullptr, 300ms);
  // Idle for longer than a head may take, then a whole request at once.
  Raw idle(e.port());
  std::this_thread::sleep_for(500ms);
  idle.send("GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n");
  EXPECT_EQ(idle.until("ok"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  // A head that trickles in, plain and inside an intercepted tunnel.
  Raw slow(e.port());
  slow.send("GET http://a.test/ HTTP/1.1\r\n");
  std::this_thread::sleep_for(150ms);
  slow.send("Host: a.test\r\n");
  bool closed = false;
  EXPECT_EQ(slow.rest(&closed),
            "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n408 "
            "Request Timeout");
  EXPECT_TRUE(closed);
  Raw tunnel(e.port());
  tunnel.send("CONNECT plain.test:80 HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n");
  EXPECT_EQ(tunnel.until("\r\n\r\n"), "HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_TRUE(tunnel.rest(&closed).starts_with("HTTP/1.1 408 Request Timeout\r\n"));
  EXPECT_TRUE(closed);
}

TEST(ProxyServer, AnswersExpectContinueWhenTheBodyIsRead) {
  Engine e([](ProxyServer& s) {
    s.onRequest([](Request& req, ProxyCtx&) -> std::optional<Response> {
      std::string body = req.body ? readAll(*req.body).value_or("(error)") : "";
      return answer(200, "got " + body, -1);
    });
  });
  Raw c(e.port());
  c.send("PUT http://a.test/ HTTP/1.1\r\nHost: a.test\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  // The client waits for the go-ahead before it sends the body.
  EXPECT_EQ(c.until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("12345");
  EXPECT_EQ(c.until("0\r\n\r\n"), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\ngot 12345\r\n0\r\n\r\n");
  // Chunked request bodies arrive decoded.
  c.send("POST http://a.test/ HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(c.until("0\r\n\r\n"), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\ngot abcde\r\n0\r\n\r\n");
}

// An OpenSSL client over memory, so that its hello can be sent in the same
// write as the CONNECT head, before any answer.
class MemTLS {
 public:
  MemTLS(const std::string& caPEM, const char* ip) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    BIO* b = BIO_new_mem_buf(caPEM.data(), static_cast<int>(caPEM.size()));
    X509* ca = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca);
    X509_free(ca);
    BIO_free(b);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), ip);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_connect_state(ssl_);
    SSL_do_handshake(ssl_);
  }
  ~MemTLS() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  std::string pending() {
    std::string s;
    char buf[16384];
    int n;
    while ((n = BIO_read(out_, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  // Feeds the socket to the session until the handshake is done.
  bool finish(Raw& r, std::string early) {
    BIO_write(in_, early.data(), static_cast<int>(early.size()));
    while (SSL_do_handshake(ssl_) != 1) {
      if (SSL_get_error(ssl_, -1) != SSL_ERROR_WANT_READ) return false;
      r.send(pending());
      char buf[16384];
      ssize_t n = ::recv(r.fd(), buf, sizeof buf, 0);
      if (n <= 0) return false;
      BIO_write(in_, buf, static_cast<int>(n));
    }
    r.send(pending());
    return true;
  }
  std::string exchange(Raw& r, const std::string& request, std::string_view until) {
    SSL_write(ssl_, request.data(), static_cast<int>(request.size()));
    r.send(pending());
    std::string got;
    char buf[16384];
    while (got.find(until) == std::string::npos) {
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) break;
      r.send(pending());
      ssize_t k = ::recv(r.fd(), buf, sizeof buf, 0);
      if (k <= 0) break;
      BIO_write(in_, buf, static_cast<int>(k));
    }
    return got;
  }

 private:
  SSL_CTX* ctx_;
  SSL* ssl_;
  BIO* in_;
  BIO* out_;
};

TEST(ProxyServer, ConnectKeepsTheBytesBehindItsHead) {
  testing::TempDir dir;
  auto ca = proxy::LoadCA(dir / "ca").value();
  auto pair = ca.TLS().value();
  TestServer origin([](TestConn& c) {
    auto req = c.readRequest();
    if (req) c.respond(200, "origin saw " + std::string(req->target()));
  });
  std::vector<std::string> urls;
  std::mutex mu;
  Engine e([&](ProxyServer& s) {
    s.onConnect([&](const std::string& host, ProxyCtx&) {
      if (host == origin.addr()) return ConnectAction{ConnectAction::kTunnel, nullptr};
      return ConnectAction{ConnectAction::kIntercept, [&](const std::string& h, ProxyCtx&) { return proxy::signHost(pair, h); }};
    });
    s.onRequest([&](Request& req, ProxyCtx& ctx) -> std::optional<Response> {
      std::lock_guard l(mu);
      urls.push_back(req.url.string() + " via " + ctx.tunnelHost + " from " + req.remoteAddr.substr(0, 10));
      return answer(200, "intercepted", -1);
    });
  });
  // A tunnel: the request rides in the same packet as the CONNECT.
  {
    Raw c(e.port());
    c.send("CONNECT " + origin.addr() + " HTTP/1.1\r\n\r\nGET /early HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = c.until("origin saw /early");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK\r\n")) << got;
  }
  // Interception with plain HTTP inside, also sent at once.
  {
    Raw c(e.port());
    c.send("CONNECT plain.test:8080 HTTP/1.0\r\n\r\nGET /in?q=1 HTTP/1.1\r\nHost: named.test:8080\r\n\r\n");
    std::string got = c.until("0\r\n\r\n");
    EXPECT_TRUE(got.starts_with("HTTP/1.0 200 OK\r\n\r\nHTTP/1.1 200 OK\r\n")) << got;
  }
  // Interception with TLS whose hello came with the CONNECT.
  {
    Raw c(e.port());
    MemTLS tls(ca.CertPEM(), "127.0.0.1");
    c.send("CONNECT 127.0.0.1:443 HTTP/1.1\r\n\r\n" + tls.pending());
    EXPECT_EQ(c.until("\r\n\r\n"), "HTTP/1.1 200 OK\r\n\r\n");
    ASSERT_TRUE(tls.finish(c, c.take()));
    std::string got = tls.exchange(c, "GET /tls HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "0\r\n\r\n");
    EXPECT_NE(got.find("intercepted"), std::string::npos) << got;
  }
  std::lock_guard l(mu);
  EXPECT_EQ(urls, (std::vector<std::string>{"http://named.test:8080/in?q=1 via plain.test:8080 from 127.0.0.1:",
                                            "https://127.0.0.1/tls via 127.0.0.1:443 from 127.0.0.1:"}));
}

TEST(ProxyServer, WarningsCarryTheRequestNumberAndTypedArguments) {
  testing::TempDir dir;
  auto ca = proxy::LoadCA(dir / "ca").value();
  auto other = proxy::LoadCA(dir / "other").value();
  auto pair = ca.TLS().value();
  int closedPort;
  {
    TestServer gone([](TestConn&) {});
    closedPort = gone.port();
  }
  Engine e([&](ProxyServer& s) {
    s.onConnect([&](const std::string& host, ProxyCtx&) {
      if (host.starts_with("127.0.0.1:")) return ConnectAction{ConnectAction::kTunnel, nullptr};
      return ConnectAction{ConnectAction::kIntercept, [&](const std::string& h, ProxyCtx&) { return proxy::signHost(pair, h); }};
    });
  });
  {
    Raw c(e.port());
    c.send(fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", closedPort));
    std::string refused = fmt::format("dial tcp 127.0.0.1:{}: connect: connection refused", closedPort);
    bool closed = false;
    EXPECT_EQ(c.rest(&closed), fmt::format("HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n\r\n{}",
                                           refused.size(), refused));
    EXPECT_TRUE(closed);
  }
  {
    // A client that does not trust the leaf says so with an alert.
    Raw c(e.port());
    MemTLS tls(other.CertPEM(), "10.1.2.3");
    c.send("CONNECT 10.1.2.3:443 HTTP/1.1\r\n\r\n" + tls.pending());
    EXPECT_EQ(c.until("\r\n\r\n"), "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_FALSE(tls.finish(c, c.take()));
    c.send(tls.pending());
    bool closed = false;
    c.rest(&closed);
    EXPECT_TRUE(closed);
  }
  auto lines = e.log->all();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].format, "[%03d] WARN: Error dialing to %s: %s\n");
  ASSERT_EQ(lines[0].args.size(), 3u);
  EXPECT_EQ(std::get<int64_t>(lines[0].args[0]), 1);
  EXPECT_EQ(std::get<std::string>(lines[0].args[1]), fmt::format("127.0.0.1:{}", closedPort));
  EXPECT_EQ(lines[1].format, "[%03d] WARN: Cannot handshake client %v %v\n");
  ASSERT_EQ(lines[1].args.size(), 3u);
  EXPECT_EQ(std::get<int64_t>(lines[1].args[0]), 2);
  EXPECT_EQ(std::get<std::string>(lines[1].args[1]), "10.1.2.3:443");
  EXPECT_EQ(std::get<base::Error>(lines[1].args[2]).text(), "remote error: tls: unknown certificate authority");
  EXPECT_EQ(formatf(lines[1].format, lines[1].args),
            "[002] WARN: Cannot handshake client 10.1.2.3:443 remote error: tls: unknown certificate authority\n");
}

TEST(ProxyServer, TunnelsGoThroughHTTPSProxyButNeverThroughThemselves) {
  TestServer origin([](TestConn& c) {
    auto req = c.readRequest();
    if (req) c.respond(200, "origin");
  });
  std::mutex mu;
  std::vector<std::string> seen;
  Engine upstream([&](ProxyServer& s) {
    s.onConnect([&](const std::string& host, ProxyCtx&) {
      std::lock_guard l(mu);
      seen.push_back(host);
      return ConnectAction{};
    });
  });
  TestServer refusing([](TestConn& c) {
    if (c.readRequest()) c.write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  });
  {
    testing::ScopedEnv env("HTTPS_PROXY", "http://" + upstream.addr());
    Engine e;
    Raw c(e.port());
    c.send("CONNECT " + origin.addr() + " HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\nHost: o\r\n\r\n");
    EXPECT_NE(c.until("origin").find("HTTP/1.1 200 Connection established"), std::string::npos);
    std::lock_guard l(mu);
    EXPECT_EQ(seen, std::vector<std::string>{origin.addr()});
  }
  {
    testing::ScopedEnv env("HTTPS_PROXY", std::nullopt);
    testing::ScopedEnv lower("https_proxy", "http://" + refusing.addr());
    Engine e;
    Raw c(e.port());
    c.send("CONNECT " + origin.addr() + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(c.rest().ends_with("\r\n\r\nForbidden"));
  }
  {
    auto ln = Listener::listen("127.0.0.1:0").value();
    testing::ScopedEnv env("HTTPS_PROXY", "http://" + ln->addr());
    Engine e(nullptr, ln);
    for (int i = 0; i < 3; ++i) {
      Raw c(e.port());
      c.send("CONNECT " + origin.addr() + " HTTP/1.1\r\n\r\n");
      bool closed = false;
      std::string got = c.rest(&closed);
      EXPECT_TRUE(got.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << got;
      EXPECT_NE(got.find("names this proxy's own listener (" + ln->addr() + ")"), std::string::npos) << got;
      EXPECT_TRUE(closed);
    }
    EXPECT_LE(e.s->connections(), 1u);
  }
}

TEST(ProxyServer, RelaysAnUpgradeWithTheBytesAlreadyBuffered) {
  TestServer origin([](TestConn& c) {
    auto req = c.readRequest();
    if (!req) return;
    c.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nWORLD");
    std::string got;
    while (got.size() < 5) got += c.readSome();
    c.write("ECHO:" + got);
    c.waitClosed();
  });
  Engine e;
  Raw c(e.port());
  c.send("GET http://" + origin.addr() + "/ws HTTP/1.1\r\nHost: " + origin.addr() +
         "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\nHELLO");
  EXPECT_EQ(c.until("WORLD"), "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nWORLD");
  EXPECT_EQ(c.until("ECHO:HELLO"), "ECHO:HELLO");
}

TEST(ProxyServer, ShutdownClosesIdleWaitsForActiveAndLeavesTunnels) {
  TestServer origin([](TestConn& c) {
    while (auto req = c.readRequest()) c.respond(200, "origin");
  });
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> blocked{false};
  Engine e([&](ProxyServer& s) {
    s.onRequest([&](Request& req, ProxyCtx&) -> std::optional<Response> {
      if (req.url.path == "/block") {
        blocked = true;
        released.wait();
      }
      return answer(200, "done", 4);
    });
  });
  Raw idle(e.port()), active(e.port()), tunnel(e.port());
  idle.send("GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n");
  EXPECT_EQ(idle.until("done"), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
  tunnel.send("CONNECT " + origin.addr() + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(tunnel.until("\r\n\r\n"), "HTTP/1.1 200 Connection established\r\n\r\n");
  active.send("GET http://a.test/block HTTP/1.1\r\nHost: a.test\r\n\r\n");
  for (auto end = std::chrono::steady_clock::now() + 10s; !blocked && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(blocked);

  auto t0 = std::chrono::steady_clock::now();
  auto r = e.s->shutdown(300ms);
  EXPECT_FALSE(r);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  bool closed = false;
  EXPECT_EQ(idle.rest(&closed), "");
  EXPECT_TRUE(closed);
  // The tunnel goes on.
  tunnel.send("GET / HTTP/1.1\r\nHost: o\r\n\r\n");
  EXPECT_NE(tunnel.until("origin").find("200 OK"), std::string::npos);
  // The active request finishes, and its connection ends with it.
  release.set_value();
  EXPECT_EQ(active.rest(&closed), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\ndone");
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace pelwin::engine
