#include "source/proxy/client.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>

#include "source/proxy/action.h"
#include "support/loopback.h"
#include "support/result.h"

namespace pelwin::proxy {
namespace client_test {

using testing::TestConn;
using testing::TestServer;

// Copies bytes both ways between two sockets until both sides are done.
void relay(int a, int b) {
  bool aOpen = true, bOpen = true;
  char buf[16384];
  while (aOpen || bOpen) {
    pollfd p[2] = {{a, static_cast<short>(aOpen ? POLLIN : 0), 0}, {b, static_cast<short>(bOpen ? POLLIN : 0), 0}};
    if (::poll(p, 2, 10000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0) continue;
      int from = i == 0 ? a : b, to = i == 0 ? b : a;
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) {
        ::shutdown(to, SHUT_WR);
        (i == 0 ? aOpen : bOpen) = false;
        continue;
      }
      if (::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
    }
  }
}

// A small forward proxy: CONNECT to a port it knows is tunnelled, CONNECT
// anywhere else is refused with 502, and a plain request is answered with
// the target it arrived with.
struct TestProxy {
  std::atomic<int> connects{0};
  std::string lastConnect, lastAction;
  std::mutex mu;
  TestServer server{[this](TestConn& c) { handle(c); }};

  void handle(TestConn& c) {
    auto req = c.readRequest();
    if (!req) return;
    {
      std::lock_guard l(mu);
      auto a = req->find("X-Pelwin-Action");
      lastAction = a == req->end() ? "-" : std::string(a->value());
    }
    if (req->method_string() != "CONNECT") {
      c.respond(200, "proxied " + std::string(req->target()));
      return;
    }
    ++connects;
    std::string target(req->target());
    {
      std::lock_guard l(mu);
      lastConnect = target;
    }
    size_t colon = target.rfind(':');
    if (target.substr(0, colon) != "localhost") {
      c.write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    testing::RawClient up(static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
    if (!up.connected()) return;
    c.write("HTTP/1.1 200 Connection established\r\n\r\n");
    relay(c.fd(), up.fd());
  }
};

class NewClientTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = testing::tempDir("client"); }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string dir;
};

TEST_F(NewClientTest, SendsThroughTheProxyAndTrustsTheAuthority) {
  auto ca = LoadCA(dir).value();
  auto leaf = signHost(ca.TLS().value(), "localhost").value();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, leaf.chain[0].get());
  SSL_CTX_use_PrivateKey(ctx, leaf.key.get());
  TestServer origin(
      [](TestConn& c) {
        auto req = c.readRequest();
        if (!req) return;
        if (req->target() == "/start") {
          c.respond(302, "", {{"Location", "/end"}});
          return;
        }
        auto a = req->find("X-Pelwin-Action");
        c.respond(200, "secure " + std::string(req->target()) + " " + (a == req->end() ? "-" : std::string(a->value())));
      },
      ctx);
  SSL_CTX_free(ctx);
  TestProxy proxy;

  auto client = NewClient(ca, proxy.server.addr());
  ASSERT_OK(client);

  // https: a tunnel per request, the origin verified with the authority,
  // the redirect followed through the proxy with the same header.
  engine::Request r;
  r.url = base::Url::parse("https://localhost:" + std::to_string(origin.port()) + "/start").value();
  r.header.set(ActionHeader, ReplayActionValue(3));
  auto resp = (*client)->send(std::move(r));
  ASSERT_OK(resp);
  EXPECT_THAT(engine::readAll(*resp->body), IsOkAnd("secure /end replay; from=3"));
  EXPECT_EQ(proxy.connects.load(), 2);
  EXPECT_EQ(proxy.lastConnect, "localhost:" + std::to_string(origin.port()));

  // Plain http goes to the proxy in absolute form.
  engine::Request p;
  p.url = base::Url::parse("http://plain.test/a?b=1").value();
  auto presp = (*client)->send(std::move(p));
  ASSERT_OK(presp);
  EXPECT_THAT(engine::readAll(*presp->body), IsOkAnd("proxied http://plain.test/a?b=1"));

  // A tunnel the proxy refuses.
  engine::Request refused;
  refused.url = base::Url::parse("https://elsewhere.test/").value();
  auto bad = (*client)->send(std::move(refused));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad, HasError("Get \"https://elsewhere.test/\": Bad Gateway"));
}

TEST_F(NewClientTest, Errors) {
  auto ca = LoadCA(dir).value();
  auto bad = NewClient(ca, "bad host");
  ASSERT_FALSE(bad);
  EXPECT_THAT(
      bad,
      HasError("pelwin: proxy address \"bad host\": parse \"http://bad host\": invalid character \" \" in host name"));

  auto client = NewClient(ca, "127.0.0.1:1").value();
  engine::Request r;
  r.url = base::Url::parse("https://example.test/").value();
  auto down = client->send(std::move(r));
  ASSERT_FALSE(down);
  EXPECT_THAT(
      down,
      HasError("Get \"https://example.test/\": proxyconnect tcp: dial tcp 127.0.0.1:1: connect: connection refused"));
}

}  // namespace
}  // namespace pelwin::proxy
