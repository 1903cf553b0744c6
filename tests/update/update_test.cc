#include "update/update.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>

#include "source/proxy/ca.h"
#include "support/loopback.h"
#include "support/result.h"
#include "support/tempdir.h"

namespace pelwin::update {
namespace update_test {

using testing::TestConn;
using testing::TestServer;
using namespace std::chrono_literals;

// A release site on loopback, its certificate signed by a test authority
// that only the client under test trusts.
class ReleaseSite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    ca_ = new proxy::CA(proxy::LoadCA(dir_->path()).value());
    auto leaf = proxy::signHost(ca_->TLS().value(), "127.0.0.1").value();
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, leaf.chain[0].get());
    SSL_CTX_use_PrivateKey(ctx_, leaf.key.get());
  }
  static void TearDownTestSuite() {
    SSL_CTX_free(ctx_);
    delete ca_;
    delete dir_;
  }

  // A site whose every request gets `handler`.
  std::unique_ptr<TestServer> site(TestServer::Handler handler) {
    return std::make_unique<TestServer>(std::move(handler), ctx_);
  }
  static TestServer::Handler serving(unsigned status, std::string body) {
    return [=](TestConn& c) {
      if (c.readRequest()) c.respond(status, body);
    };
  }
  Config config(const TestServer& s, std::chrono::nanoseconds timeout = 10s) {
    return Config{.url = "https://" + s.addr() + "/latest.txt", .timeout = timeout, .extraRoots = {ca_->CertPEM()}};
  }

  static testing::TempDir* dir_;
  static proxy::CA* ca_;
  static SSL_CTX* ctx_;
};
testing::TempDir* ReleaseSite::dir_ = nullptr;
proxy::CA* ReleaseSite::ca_ = nullptr;
SSL_CTX* ReleaseSite::ctx_ = nullptr;

TEST(Newer, ComparesNumbersNotText) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"0.9.5", "0.9.4", true},
           {"0.10.0", "0.9.4", true},
           {"1.0.0", "0.99.99", true},
           {"0.9.10", "0.9.9", true},
           {"00.10.0", "0.9.4", true},
           {"123456789012345678901234567890.0.0", "123456789012345678901234567889.0.0", true},
           {"0.9.4", "0.9.4", false},
           {"0.9.04", "0.9.4", false},
           {"0.9.3", "0.9.4", false},
           {"0.8.99", "0.9.4", false},
           {"v0.9.5", "0.9.4", false},
           {"0.10", "0.9.4", false},
           {"0.9.5-rc1", "0.9.4", false},
           {"0.9.5\n", "0.9.4", false},
           {" 0.9.5", "0.9.4", false},
           {"0..5", "0.9.4", false},
           {"0.9.5.1", "0.9.4", false},
           {"\xd9\xa1.0.0", "0.9.4", false},  // a digit, but not an ASCII one
           {"0.9.5", "x", false},
       }) {
    EXPECT_EQ(Newer(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

TEST(Config, DefaultsAreTheProducts) {
  Config c;
  EXPECT_EQ(c.timeout, std::chrono::seconds(10));
  EXPECT_EQ(c.url, ReleaseURL());
  EXPECT_TRUE(c.url.starts_with("https://"));
  EXPECT_TRUE(c.url.ends_with("/latest.txt"));
  EXPECT_TRUE(c.extraRoots.empty());
}

TEST_F(ReleaseSite, OffersOnlyANewerRelease) {
  struct Case {
    std::string body;
    std::string latest;  // empty: Latest fails
    std::string offer;
  };
  std::vector<Case> cases = {
      {"0.9.5\n", "0.9.5", "0.9.5"},
      {"0.10.0", "0.10.0", "0.10.0"},
      {"  \r\n\t1.0.0 \n\n", "1.0.0", "1.0.0"},
      {"0.9.4", "0.9.4", ""},
      {"0.9.3\n", "0.9.3", ""},
      // 65 bytes: the last one is never read.
      {std::string(59, ' ') + "0.9.5" + "x", "0.9.5", "0.9.5"},
      {std::string(64, ' ') + "0.9.5", "", ""},
      {"0.9.5 beta", "", ""},
      {"v0.9.5", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto s = site(serving(200, c.body));
    Config cfg = config(*s);
    auto got = Latest({}, cfg.url, cfg);
    if (c.latest.empty()) {
      ASSERT_FALSE(got);
      std::string trimmed = c.body.size() > 64 ? "" : c.body;
      if (auto sp = trimmed.find_first_not_of(" "); sp != std::string::npos) trimmed = trimmed.substr(sp);
      EXPECT_THAT(got, HasError(cfg.url + ": not a version number: \"" + trimmed + "\""));
    } else {
      ASSERT_OK(got);
      EXPECT_EQ(*got, c.latest);
    }
    EXPECT_EQ(Check({}, cfg), c.offer);
  }
}

TEST_F(ReleaseSite, AsksAsThisReleaseAndNeverThroughAProxy) {
  std::string ua;
  std::mutex mu;
  auto s = site([&](TestConn& c) {
    auto req = c.readRequest();
    if (!req) return;
    {
      std::lock_guard l(mu);
      ua = std::string((*req)["User-Agent"]) + " " + std::string(req->target());
    }
    c.respond(200, "9.0.0");
  });
  // Neither the environment's proxy nor anything else stands between.
  testing::ScopedEnv a("HTTPS_PROXY", "http://127.0.0.1:1");
  testing::ScopedEnv b("https_proxy", "http://127.0.0.1:1");
  testing::ScopedEnv c("ALL_PROXY", "http://127.0.0.1:1");
  EXPECT_EQ(Check({}, config(*s)), "9.0.0");
  std::lock_guard l(mu);
  EXPECT_EQ(ua, "Pelwin/0.9.4 (linux) /latest.txt");
}

TEST_F(ReleaseSite, FailuresMeanNoOffer) {
  auto missing = site(serving(404, "0.99.0"));
  Config cfg = config(*missing);
  auto r = Latest({}, cfg.url, cfg);
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError(cfg.url + ": 404 Not Found"));
  EXPECT_EQ(Check({}, cfg), "");

  // A server the client does not trust.
  auto s = site(serving(200, "9.0.0"));
  Config untrusted = config(*s);
  untrusted.extraRoots.clear();
  r = Latest({}, untrusted.url, untrusted);
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError(::testing::HasSubstr("certificate signed by unknown authority")));
  EXPECT_EQ(Check({}, untrusted), "");

  Config refused = config(*s);
  refused.url = "https://127.0.0.1:1/latest.txt";
  EXPECT_EQ(Check({}, refused), "");
  refused.url = "https://bad host/latest.txt";
  EXPECT_FALSE(Latest({}, refused.url, refused));
}

TEST_F(ReleaseSite, StalledServerIsEndedByTheTimeLimit) {
  struct Case {
    const char* name;
    TestServer::Handler handler;
  };
  std::vector<Case> cases = {
      {"no answer", [](TestConn& c) { c.waitClosed(); }},
      {"half a body",
       [](TestConn& c) {
         if (!c.readRequest()) return;
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0.9");
         c.waitClosed();
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = site(c.handler);
    Config cfg = config(*s, 300ms);
    auto start = std::chrono::steady_clock::now();
    auto r = Latest({}, cfg.url, cfg);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_THAT(r, HasError(::testing::HasSubstr("deadline exceeded")));
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(Check({}, cfg), "");
  }

  // Cancelling ends a check at once, whatever the limit.
  auto s = site([](TestConn& c) { c.waitClosed(); });
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Check(stop.get_token(), config(*s)), "");
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace pelwin::update
