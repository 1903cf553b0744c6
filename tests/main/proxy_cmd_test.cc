// The headless proxy through the built executable: real curl clients, real
// loopback origins, signals.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "source/proxy/ca.h"
#include "support/loopback.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace pelwin {
namespace {

using testing::freePort;
using testing::listening;
using testing::pelwinBin;
using testing::sh;
using testing::Spawned;
using testing::TempDir;
using testing::TestConn;
using testing::TestServer;

class ProxyCmd : public ::testing::Test {
 protected:
  TempDir config;
  std::map<std::string, std::string> env() { return {{"XDG_CONFIG_HOME", config.path()}, {"-HTTPS_PROXY", ""}, {"-https_proxy", ""}, {"-http_proxy", ""}}; }
};

TEST_F(ProxyCmd, RecordsPlainAndInterceptedTrafficAndReportsOnSignal) {
  // An origin for https whose root the proxy's upstream side trusts through
  // the standard certificate file variable.
  TempDir originCA;
  auto ca = proxy::LoadCA(originCA.path()).value();
  auto leaf = proxy::signHost(ca.TLS().value(), "127.0.0.1").value();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, leaf.chain[0].get());
  SSL_CTX_use_PrivateKey(ctx, leaf.key.get());
  auto handler = [](TestConn& c) {
    while (auto req = c.readRequest()) {
      c.respond(200, "hello " + std::string(req->target()), {{"Cache-Control", "max-age=60"}});
    }
  };
  TestServer plain(handler), secure(handler, ctx);
  SSL_CTX_free(ctx);

  int port = freePort();
  auto e = env();
  e["SSL_CERT_FILE"] = originCA / "pelwin-ca.pem";
  Spawned px({pelwinBin(), "proxy", ":" + std::to_string(port)}, e);
  ASSERT_TRUE(px.waitFor("point the browser there")) << px.err;
  EXPECT_EQ(px.out, "Pelwin proxy listening on http://127.0.0.1:" + std::to_string(port) +
                        " \u2014 point the browser there; install the CA first (pelwin export-ca)\n");

  std::string proxyURL = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(sh("curl -s -x " + proxyURL + " http://" + plain.addr() + "/plain"), "hello /plain");
  ASSERT_TRUE(px.waitFor("Found 1 issues")) << px.out << px.err;
  EXPECT_EQ(sh("curl -s --cacert " + (config / "pelwin/pelwin-ca.pem") + " -x " + proxyURL + " https://" +
               secure.addr() + "/secure"),
            "hello /secure");
  ASSERT_TRUE(px.waitFor("Found 2 issues")) << px.out << px.err;
  EXPECT_NE(px.out.find("WARN    2  cache.no-validator\n"), std::string::npos) << px.out;

  // Hostile clients do not stop it: garbage, a request cut short, and a
  // client that refuses the authority.
  auto raw = [&](const std::string& bytes) {
    sh("bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "; printf \"" + bytes +
       "\" >&3; exec 3>&-'");
  };
  raw("garbage\\r\\n\\r\\n");
  raw("GET http://" + plain.addr() + "/x HTTP/1.1\\r\\nHost: x");
  sh("curl -s -x " + proxyURL + " https://" + secure.addr() + "/refused >/dev/null");
  EXPECT_EQ(sh("curl -s -x " + proxyURL + " http://" + plain.addr() + "/after"), "hello /after");
  ASSERT_TRUE(px.waitFor("Found 3 issues")) << px.out << px.err;

  px.signal(SIGINT);
  EXPECT_EQ(px.wait(), 0) << px.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(px.out, m, std::regex("\nCaptured (\\d+) flows\nFound (\\d+) issues\n"))) << px.out;
  EXPECT_EQ(m[1], "3");
  EXPECT_FALSE(listening(port));
}

TEST_F(ProxyCmd, ASecondSignalIsAbsorbedAndAnIdleStopReportsNothing) {
  int port = freePort();
  Spawned px({pelwinBin(), "proxy", std::to_string(port)}, env());
  ASSERT_TRUE(px.waitFor("point the browser there")) << px.err;
  px.signal(SIGTERM);
  px.signal(SIGINT);
  EXPECT_EQ(px.wait(), 0) << px.err;
  EXPECT_NE(px.out.find("\nCaptured 0 flows\nFound 0 issues\n\n"), std::string::npos) << px.out;
}

TEST_F(ProxyCmd, BadPortsAndATakenPort) {
  for (std::string arg : {"0", "65536", "abc", ":", ":+", "1e3"}) {
    auto r = testing::run({pelwinBin(), "proxy", arg}, env());
    EXPECT_EQ(r.status, 2) << arg;
    EXPECT_EQ(r.err, "usage: pelwin proxy [:port]\n") << arg;
    EXPECT_EQ(r.out, "") << arg;
  }
  TestServer taken([](TestConn&) {});
  auto r = testing::run({pelwinBin(), "proxy", ":" + std::to_string(taken.port())}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("proxy: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  // The authority was created before the listener failed.
  EXPECT_GE(testing::modeOf(config / "pelwin/pelwin-ca.key"), 0);
}

}  // namespace
}  // namespace pelwin
