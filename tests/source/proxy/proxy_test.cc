// The recording proxy end to end: in this process on 127.0.0.1:0, real
// loopback origins (plain, and TLS under a test root the upstream side
// trusts through SSL_CERT_FILE), and real clients: curl, openssl s_client
// and a Beast WebSocket client.
#include "source/proxy/proxy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <random>
#include <thread>

#include "source/proxy/capture.h"
#include "support/loopback.h"
#include "support/process.h"
#include "support/result.h"
#include "support/tempdir.h"

namespace pelwin::proxy {
namespace proxy_test {

using namespace std::chrono_literals;
using testing::RawClient;
using testing::TestConn;
using testing::TestServer;

std::string sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

std::string pemOf(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string out(p, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

std::string randomBytes(size_t n) {
  std::mt19937_64 rng(n);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    std::memcpy(&s[i], &v, std::min<size_t>(8, n - i));
  }
  return s;
}

// Answers with what it saw of the request: "name=value" lines for a few
// headers, the body's length and digest.
void echo(TestConn& c) {
  for (;;) {
    auto req = c.readRequest(64 << 20);
    if (!req) return;
    std::string out = std::string(req->method_string()) + " " + std::string(req->target()) + "\n";
    for (const char* name : {"Host", "X-Pelwin-Action", "Proxy-Connection", "Proxy-Authorization", "Connection",
                             "Accept-Encoding", "X-Replaced", "Expect"}) {
      auto it = req->find(name);
      out += std::string(name) + "=" + (it == req->end() ? "-" : std::string(it->value())) + "\n";
    }
    out += fmt::format("len={}\nsha={}\n", req->body().size(), sha256(req->body()));
    c.respond(200, out, {{"X-Origin", "yes"}});
    if (!req->keep_alive()) return;
  }
}

// /down/N/cl and /down/N/chunked: N pseudo-random bytes with either framing.
void download(TestConn& c) {
  auto req = c.readRequest();
  if (!req) return;
  std::string t(req->target());
  size_t a = t.find("/down/") + 6, b = t.find('/', a);
  size_t n = std::stoul(t.substr(a, b - a));
  std::string body = randomBytes(n);
  if (t.ends_with("/chunked")) {
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (size_t off = 0; off < n; off += 1 << 20) {
      size_t k = std::min<size_t>(1 << 20, n - off);
      c.write(fmt::format("{:x}\r\n", k) + body.substr(off, k) + "\r\n");
    }
    c.write("0\r\n\r\n");
  } else {
    c.write(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", n));
    c.write(body);
  }
}

class ProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    ::setenv("XDG_CONFIG_HOME", (*dir_ / "cfg").c_str(), 1);
    for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                          "NO_PROXY", "no_proxy"}) {
      ::unsetenv(v);
    }
    // The origins' own root, which the upstream side trusts as a system
    // root; the proxy's authority is a different one.
    originCA_ = new CA(LoadCA(*dir_ / "origin-root").value());
    writeFile(*dir_ / "origin-root.pem", originCA_->CertPEM());
    ::setenv("SSL_CERT_FILE", (*dir_ / "origin-root.pem").c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
  }
  static void TearDownTestSuite() {
    delete originCA_;
    delete dir_;
  }

  void TearDown() override {
    stop();
    // Connection threads outlive Run; let them end before the next test.
    if (p_) {
      for (auto deadline = std::chrono::steady_clock::now() + 10s;
           p_->Connections() > 0 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(5ms);
      }
      EXPECT_EQ(p_->Connections(), 0u);
    }
  }

  // A TLS server context whose leaf names `host`, signed by `ca` (the
  // origins' root unless told otherwise). The caller frees it.
  static SSL_CTX* originTLS(const std::string& host, const CA* ca = nullptr, std::string* leafPEM = nullptr,
                            bool expired = false) {
    auto pair = (ca ? ca : originCA_)->TLS().value();
    auto leaf = signHost(pair, host).value();
    if (expired) {
      X509* x = leaf.chain[0].get();
      X509_gmtime_adj(X509_getm_notBefore(x), -2 * 86400);
      X509_gmtime_adj(X509_getm_notAfter(x), -86400);
      X509_sign(x, pair.key.get(), EVP_sha256());
    }
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(c, leaf.chain[0].get());
    SSL_CTX_use_PrivateKey(c, leaf.key.get());
    SSL_CTX_add1_chain_cert(c, leaf.chain[1].get());
    if (leafPEM) *leafPEM = pemOf(leaf.chain[0].get());
    return c;
  }

  void start(std::vector<ProxyOption> opts = {}, size_t room = 1024) {
    auto p = Proxy::New("127.0.0.1:0", opts);
    ASSERT_OK(p);
    p_ = *p;
    queue_ = std::make_shared<FlowQueue>(room);
    run_ = std::async(std::launch::async, [p = p_, q = queue_, t = stop_.get_token()] { return p->Run(t, q); });
  }

  void stop() {
    if (run_.valid()) {
      stop_.request_stop();
      auto r = run_.get();
      EXPECT_OK(r);
    }
  }

  std::string proxyURL() const { return "http://" + p_->Addr(); }
  uint16_t port() const { return static_cast<uint16_t>(std::stoi(p_->Addr().substr(p_->Addr().rfind(':') + 1))); }
  std::string caPEM() const { return *dir_ / "cfg/pelwin/pelwin-ca.pem"; }

  testing::RunResult curl(std::vector<std::string> args) {
    std::vector<std::string> argv = {"curl", "-sS", "--noproxy", "", "-x", proxyURL(), "--cacert", caPEM()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run(argv);
  }

  // The next flow, waiting a bounded time for it.
  std::shared_ptr<capture::Flow> nextFlow() {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      if (queue_->size() > 0) return *queue_->pop();
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "no flow arrived";
    return std::make_shared<capture::Flow>();
  }

  static testing::TempDir* dir_;
  static CA* originCA_;
  std::shared_ptr<Proxy> p_;
  std::shared_ptr<FlowQueue> queue_;
  std::stop_source stop_;
  std::future<base::Result<void>> run_;
};
testing::TempDir* ProxyTest::dir_ = nullptr;
CA* ProxyTest::originCA_ = nullptr;

std::map<std::string, std::string> fields(const std::string& text) {
  std::map<std::string, std::string> m;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    if (size_t eq = line.find('='); eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return m;
}

TEST_F(ProxyTest, InterceptsHTTPSAndRecordsTheExchange) {
  SSL_CTX* tls = originTLS("127.0.0.1");
  TestServer origin(echo, tls);
  SSL_CTX_free(tls);
  start();
  std::string url = "https://" + origin.addr() + "/path?q=1";
  auto r = curl({"--http2", "-w", "\n%{http_version}", "-H", "X-Pelwin-Action: replay; from=12", url});
  ASSERT_EQ(r.status, 0) << r.err;
  auto seen = fields(r.out);
  EXPECT_EQ(seen["X-Pelwin-Action"], "-");  // removed before the origin
  EXPECT_EQ(seen["Host"], origin.addr());
  EXPECT_TRUE(r.out.ends_with("\n1.1")) << r.out;  // h2 offered, http/1.1 chosen

  auto f = nextFlow();
  EXPECT_GT(f->ID, 0);
  EXPECT_EQ(f->Scheme, "https");
  ASSERT_TRUE(f->Req.URL);
  EXPECT_EQ(f->Req.URL->string(), url);
  EXPECT_EQ(f->Req.Method, "GET");
  EXPECT_EQ(f->Req.Proto, "HTTP/1.1");
  EXPECT_EQ(f->ReplayedFrom, 12);
  EXPECT_FALSE(f->Req.Header.has("X-Pelwin-Action"));
  EXPECT_FALSE(f->Req.Header.has("Host"));
  EXPECT_EQ(f->ClientIP, "127.0.0.1");
  EXPECT_EQ(f->ServerIP, "127.0.0.1");
  EXPECT_EQ(f->Error, "");
  EXPECT_EQ(f->Resp.StatusCode, 200);
  EXPECT_EQ(f->Resp.Proto, "HTTP/1.1");
  EXPECT_EQ(f->Resp.Header.get("X-Origin"), "yes");
  EXPECT_EQ(f->Resp.Body, r.out.substr(0, r.out.size() - 4));
  EXPECT_GT(f->Timing.Connect.count(), 0);
  EXPECT_GT(f->Timing.TLS.count(), 0);
  EXPECT_GT(f->Timing.Wait.count(), 0);
  EXPECT_EQ(f->Timing.DNS.count(), 0);  // an IP literal is never looked up

  // The leaf the client saw: for 127.0.0.1 as an IP name, signed by the
  // proxy's authority.
  auto s = testing::run({"openssl", "s_client", "-proxy", p_->Addr(), "-connect", origin.addr(), "-showcerts"},
                        {}, "");
  size_t b = s.out.find("-----BEGIN CERTIFICATE-----");
  ASSERT_NE(b, std::string::npos) << s.out << s.err;
  std::string leafPEM = s.out.substr(b, s.out.find("-----END CERTIFICATE-----", b) + 25 - b);
  BIO* bio = BIO_new_mem_buf(leafPEM.data(), static_cast<int>(leafPEM.size()));
  X509* leaf = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(X509_check_ip_asc(leaf, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_verify(leaf, X509_get0_pubkey(p_->CA().Cert())), 1);
  X509_free(leaf);
}

TEST_F(ProxyTest, RepeatedTunnelsReuseTheLeafAndResumeUpstream) {
  // The origin tells whether the proxy's connection resumed a session.
  SSL_CTX* tls = originTLS("127.0.0.1");
  TestServer origin(
      [](TestConn& c) {
        if (c.readRequest()) c.respond(200, c.resumed() ? "resumed" : "new");
      },
      tls);
  SSL_CTX_free(tls);
  start();
  std::vector<std::string> leaves, answers;
  for (int i = 0; i < 2; ++i) {
    auto s = testing::run({"openssl", "s_client", "-proxy", p_->Addr(), "-connect", origin.addr()}, {}, "");
    size_t b = s.out.find("-----BEGIN CERTIFICATE-----");
    ASSERT_NE(b, std::string::npos) << s.out << s.err;
    leaves.push_back(s.out.substr(b, s.out.find("-----END CERTIFICATE-----", b) - b));
    auto r = curl({"https://" + origin.addr() + "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    answers.push_back(r.out);
    auto f = nextFlow();
    EXPECT_GT(f->Timing.TLS.count(), 0);
    EXPECT_EQ(f->Resp.Body, r.out);
  }
  EXPECT_EQ(leaves[0], leaves[1]);
  EXPECT_EQ(answers, (std::vector<std::string>{"new", "resumed"}));
  EXPECT_EQ(origin.accepted(), 2);
}

TEST_F(ProxyTest, PassthroughTunnelsUntouchedAndRecordsOnlyPlainHTTP) {
  std::string leafPEM;
  SSL_CTX* tls = originTLS("127.0.0.1", nullptr, &leafPEM);
  TestServer secure(echo, tls);
  SSL_CTX_free(tls);
  TestServer plain(echo);
  auto list = NewAllowlist({"127.0.0.1"});
  start({WithAllowlist(list)});

  auto s = testing::run({"openssl", "s_client", "-proxy", p_->Addr(), "-connect", secure.addr()}, {}, "");
  EXPECT_NE(s.out.find(leafPEM), std::string::npos) << "the origin's own certificate must arrive\n" << s.out;
  // The action header passes a tunnel untouched.
  auto r = testing::run({"curl", "-sS", "--noproxy", "", "-x", proxyURL(), "--cacert", *dir_ / "origin-root.pem", "-H",
                         "X-Pelwin-Action: compose", "https://" + secure.addr() + "/t"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fields(r.out)["X-Pelwin-Action"], "compose");

  auto pr = curl({"http://" + plain.addr() + "/p"});
  ASSERT_EQ(pr.status, 0) << pr.err;
  auto f = nextFlow();
  EXPECT_EQ(f->Scheme, "http");
  EXPECT_EQ(f->Req.URL->string(), "http://" + plain.addr() + "/p");
  EXPECT_EQ(queue_->size(), 0u);  // nothing of the tunnels was recorded
}

TEST_F(ProxyTest, HeadersOnTheWayUpAndTheNonProxyAnswer) {
  TestServer origin(echo);
  start();
  auto r = curl({"-H", "Proxy-Authorization: Basic eDp5", "-H", "Proxy-Connection: keep-alive", "-H",
                 "Accept-Encoding: gzip, br", "-H", "X-Pelwin-Action: replay; from=0", "http://" + origin.addr() + "/h"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto seen = fields(r.out);
  EXPECT_EQ(seen["Proxy-Authorization"], "-");
  EXPECT_EQ(seen["Proxy-Connection"], "-");
  EXPECT_EQ(seen["X-Pelwin-Action"], "-");
  EXPECT_EQ(seen["Accept-Encoding"], "gzip, br");
  auto f = nextFlow();
  EXPECT_EQ(f->ReplayedFrom, 0);
  // The record keeps what the client sent, bar the action header and Host.
  EXPECT_EQ(f->Req.Header.get("Proxy-Connection"), "keep-alive");
  EXPECT_FALSE(f->Req.Header.has("X-Pelwin-Action"));

  auto direct = testing::run({"curl", "-sS", "-i", "--noproxy", "*", proxyURL() + "/"});
  EXPECT_NE(direct.out.find("HTTP/1.1 500 Internal Server Error"), std::string::npos) << direct.out;
  EXPECT_TRUE(direct.out.ends_with("\r\n\r\nThis is a proxy server. Does not respond to non-proxy requests.\n"))
      << direct.out;
}

TEST_F(ProxyTest, LargeBodiesArriveWholeBothWays) {
  TestServer plainEcho(echo), plainDown(download);
  SSL_CTX* tls = originTLS("127.0.0.1");
  TestServer tlsEcho(echo, tls), tlsDown(download, tls);
  SSL_CTX_free(tls);
  start();
  // At the cap, one byte past it, and megabytes past it: what the capture
  // does not keep of a plain body goes by it in the kernel.
  for (size_t n : {size_t{10485760}, size_t{10485761}, size_t{10485760 + (3 << 20) + 7}}) {
    std::string body = randomBytes(n);
    std::string file = *dir_ / fmt::format("up-{}", n);
    writeFile(file, body);
    for (const TestServer* up : {&plainEcho, &tlsEcho}) {
      for (bool chunked : {false, true}) {
        std::string scheme = up == &plainEcho ? "http" : "https";
        SCOPED_TRACE(fmt::format("upload {} {} chunked={}", n, scheme, chunked));
        std::vector<std::string> args = {"-v", "--data-binary", "@" + file};
        if (chunked) args.insert(args.end(), {"-H", "Transfer-Encoding: chunked"});
        args.push_back(scheme + "://" + up->addr() + "/up");
        auto r = curl(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // curl asks before a large upload; the proxy answers at once.
        EXPECT_NE(r.err.find("< HTTP/1.1 100 Continue"), std::string::npos);
        auto seen = fields(r.out);
        EXPECT_EQ(seen["len"], std::to_string(n));
        EXPECT_EQ(seen["sha"], sha256(body));
        auto f = nextFlow();
        EXPECT_EQ(f->Req.Body.size(), kMaxCapture);
        EXPECT_EQ(f->Req.BodyTruncated, n > kMaxCapture);
        EXPECT_EQ(f->Req.Body, body.substr(0, kMaxCapture));
      }
    }
    for (const TestServer* down : {&plainDown, &tlsDown}) {
      for (const char* framing : {"cl", "chunked"}) {
        std::string scheme = down == &plainDown ? "http" : "https";
        SCOPED_TRACE(fmt::format("download {} {} {}", n, scheme, framing));
        std::string out = *dir_ / "down";
        auto r = curl({"-o", out, fmt::format("{}://{}/down/{}/{}", scheme, down->addr(), n, framing)});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string got = readFile(out);
        EXPECT_EQ(got.size(), n);
        EXPECT_EQ(sha256(got), sha256(body));
        auto f = nextFlow();
        EXPECT_EQ(f->Resp.Body.size(), kMaxCapture);
        EXPECT_EQ(f->Resp.BodyTruncated, n > kMaxCapture);
      }
    }
  }
}

TEST_F(ProxyTest, UpstreamFailuresAreAnsweredAndRecordedOnce) {
  // A port nobody listens on: taken and closed again.
  int closedPort;
  {
    TestServer gone([](TestConn&) {});
    closedPort = gone.port();
  }
  CA other = LoadCA(*dir_ / "untrusted-root").value();
  SSL_CTX* untrustedTLS = originTLS("127.0.0.1", &other);
  SSL_CTX* expiredTLS = originTLS("127.0.0.1", nullptr, nullptr, true);
  SSL_CTX* wrongHostTLS = originTLS("elsewhere.test");
  SSL_CTX* goodTLS = originTLS("127.0.0.1");
  TestServer untrusted(echo, untrustedTLS), expired(echo, expiredTLS), wrongHost(echo, wrongHostTLS);
  TestServer garbage(
      [](TestConn& c) {
        if (c.readRequest()) c.write("SPDY/3 200 OK\r\n\r\n");
      },
      goodTLS);
  TestServer silent([](TestConn& c) { (void)c.readRequest(); }, goodTLS);
  TestServer plainSilent([](TestConn& c) { (void)c.readRequest(); });
  for (SSL_CTX* c : {untrustedTLS, expiredTLS, wrongHostTLS, goodTLS}) SSL_CTX_free(c);
  start();

  struct Case {
    std::string name, url, error;
  };
  std::string refused = fmt::format("dial tcp 127.0.0.1:{}: connect: connection refused", closedPort);
  std::vector<Case> cases = {
      {"plain, closed port", fmt::format("http://127.0.0.1:{}/x", closedPort), refused},
      {"plain, closed before answering", "http://" + plainSilent.addr() + "/x", "EOF"},
      {"tunnel, closed port", fmt::format("https://127.0.0.1:{}/x", closedPort), refused},
      {"tunnel, untrusted", "https://" + untrusted.addr() + "/",
       "tls: failed to verify certificate: x509: certificate signed by unknown authority"},
      {"tunnel, expired", "https://" + expired.addr() + "/", ""},
      {"tunnel, wrong host", "https://" + wrongHost.addr() + "/", ""},
      {"tunnel, garbage status line", "https://" + garbage.addr() + "/",
       "net/http: HTTP/1.x transport connection broken: malformed HTTP version \"SPDY/3\""},
      {"tunnel, closed before answering", "https://" + silent.addr() + "/", "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Inside a tunnel too the browser is told why, instead of an empty
    // reply it would retry.
    auto r = curl({"-i", c.url});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("HTTP/1.1 500 Internal Server Error"), std::string::npos) << r.out;
    auto f = nextFlow();
    if (!c.error.empty()) {
      EXPECT_EQ(f->Error, c.error);
    }
    EXPECT_FALSE(f->Error.empty());
    EXPECT_TRUE(r.out.ends_with("\r\n\r\n" + f->Error + "\n")) << r.out;
    EXPECT_EQ(f->Resp.StatusCode, 0);
    EXPECT_TRUE(f->Resp.Header.empty());
    EXPECT_TRUE(f->Resp.Body.empty());
    if (c.url.starts_with("https")) {
      EXPECT_NE(r.out.find("Connection: close"), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(queue_->size(), 0u);  // one flow per failed request
  auto tlsFlow = [&](const std::string& url) {
    (void)curl({url});
    return nextFlow();
  };
  EXPECT_TRUE(tlsFlow("https://" + expired.addr() + "/")->Error.find("certificate has expired") != std::string::npos);
  EXPECT_GT(tlsFlow("https://" + untrusted.addr() + "/")->Timing.TLS.count(), 0);
}

TEST_F(ProxyTest, ABodyCutShortIsRecordedAsFailed) {
  constexpr size_t kSent = 64 << 10;
  std::string body = randomBytes(kSent);
  // Declares a megabyte, sends 64 KiB, then resets the connection.
  auto cut = [&](TestConn& c) {
    auto req = c.readRequest();
    if (!req) return;
    if (req->target() == "/chunked") {
      c.write("HTTP/1.1 200 OK\r\nX-Origin: yes\r\nTransfer-Encoding: chunked\r\n\r\n" +
              fmt::format("{:x}\r\n", kSent) + body + "\r\n");
    } else {
      c.write("HTTP/1.1 200 OK\r\nX-Origin: yes\r\nContent-Length: 1000000\r\n\r\n" + body);
    }
    std::this_thread::sleep_for(100ms);
    c.resetOnClose();
  };
  TestServer plain(cut);
  SSL_CTX* tls = originTLS("127.0.0.1");
  TestServer secure(cut, tls);
  SSL_CTX_free(tls);
  start();
  for (std::string url : {"http://" + plain.addr() + "/cl", "http://" + plain.addr() + "/chunked",
                          "https://" + secure.addr() + "/cl", "https://" + secure.addr() + "/chunked"}) {
    SCOPED_TRACE(url);
    auto r = curl({"-o", "/dev/null", url});
    EXPECT_NE(r.status, 0);  // the client sees the body cut off too
    auto f = nextFlow();
    EXPECT_EQ(f->Resp.StatusCode, 200);
    EXPECT_EQ(f->Resp.Header.first("X-Origin"), "yes");
    EXPECT_TRUE(f->Error.starts_with("read tcp 127.0.0.1:")) << f->Error;
    EXPECT_NE(f->Error.find("connection reset by peer"), std::string::npos) << f->Error;
    EXPECT_EQ(f->Resp.Body, body);
    EXPECT_FALSE(f->Resp.BodyTruncated);
  }
}

TEST_F(ProxyTest, AnExchangeCutPastTheCaptureIsRecordedAsOneCutBeforeIt) {
  // Below the cap every byte of a plain body passes through the capture;
  // past it the rest goes by in the kernel. A cut reads the same either way.
  auto shape = [](const std::string& e) {
    std::string out;
    for (size_t i = 0; i < e.size(); ++i) {
      if (e[i] >= '0' && e[i] <= '9') {
        out += 'N';
        while (i + 1 < e.size() && e[i + 1] >= '0' && e[i + 1] <= '9') ++i;
      } else {
        out += e[i];
      }
    }
    return out;
  };
  constexpr size_t kExtra = 1 << 20;
  std::map<std::string, std::set<std::string>> shapes;
  start();
  for (size_t sent : {size_t{64} << 10, kMaxCapture + kExtra}) {
    SCOPED_TRACE(sent);
    const std::string body = randomBytes(sent);
    const std::string head = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", sent + kExtra);
    auto sendsPart = [&](bool reset) {
      return [&, reset](TestConn& c) {
        if (!c.readRequest()) return;
        c.write(head + body);
        // A reset drops what the proxy has not read yet: everything sent
        // is taken in first, however slow the machine.
        int queued = 0;
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             ::ioctl(c.fd(), SIOCOUTQ, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < deadline;) {
          std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(200ms);
        if (reset) c.resetOnClose();
      };
    };
    // Streams without end after a mark, until the proxy lets go.
    TestServer resets(sendsPart(true)), ends(sendsPart(false)), endless([&](TestConn& c) {
      if (!c.readRequest()) return;
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n" + body + "MARK");
      const std::string more(1 << 20, 'y');
      while (c.write(more)) {
      }
    });
    TestServer sink([](TestConn& c) { (void)c.readRequest(64 << 20); });
    auto keeps = [&](const std::string& what, const std::string& kept) {
      SCOPED_TRACE(what);
      EXPECT_EQ(kept.size(), std::min(sent, kMaxCapture));
      EXPECT_TRUE(kept == body.substr(0, kMaxCapture));
    };
    for (auto* origin : {&resets, &ends}) {
      auto r = curl({"-o", "/dev/null", "http://" + origin->addr() + "/part"});
      EXPECT_NE(r.status, 0);
      auto f = nextFlow();
      EXPECT_EQ(f->Resp.StatusCode, 200);
      EXPECT_EQ(f->Resp.BodyTruncated, sent > kMaxCapture);
      const std::string what = origin == &resets ? "origin resets" : "origin ends";
      EXPECT_FALSE(f->Error.empty());
      shapes[what].insert(shape(f->Error));
      keeps(what, f->Resp.Body);
    }
    {
      RawClient c(port());
      c.send("GET http://" + endless.addr() + "/big HTTP/1.1\r\nHost: " + endless.addr() + "\r\n\r\n");
      c.until("MARK");
      c.close(true);
      auto f = nextFlow();
      EXPECT_EQ(f->Resp.StatusCode, 200);
      EXPECT_TRUE(f->Resp.BodyTruncated || sent < kMaxCapture);
      // Whether the proxy learns it from a write or from watching the
      // client is down to timing, either way.
      EXPECT_TRUE(f->Error.starts_with("client went away")) << f->Error;
      keeps("client leaves a download", f->Resp.Body.substr(0, std::min(sent, kMaxCapture)));
    }
    {
      RawClient c(port());
      c.send(fmt::format("POST http://{}/up HTTP/1.1\r\nHost: {}\r\nContent-Length: {}\r\n\r\n", sink.addr(),
                         sink.addr(), sent + kExtra));
      c.send(body);
      std::this_thread::sleep_for(100ms);
      c.close();
      auto f = nextFlow();
      // The proxy reads the end, or sees the client go while it writes.
      EXPECT_TRUE(f->Error == "unexpected EOF" || f->Error.starts_with("client went away")) << f->Error;
      keeps("client leaves an upload", f->Req.Body);
    }
  }
  for (const auto& [what, seen] : shapes) {
    EXPECT_EQ(seen.size(), 1u) << what << ": " << *seen.begin() << " / " << *seen.rbegin();
  }
}

TEST_F(ProxyTest, AClientThatLeavesEndsItsExchange) {
  // An origin that never answers, and one that streams for ever; each
  // tells when the proxy let go of it.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0, released = 0;
  auto held = [&](bool stream) {
    return [&, stream](TestConn& c) {
      // A proxy that dialled but let go before it sent the request has let
      // go all the same.
      if (c.readRequest()) {
        {
          std::lock_guard l(mu);
          ++arrived;
        }
        cv.notify_all();
        if (stream) {
          c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
          std::string chunk(16 << 10, 'x');
          for (int i = 0; i < 2000 && c.write(chunk); ++i) std::this_thread::sleep_for(5ms);
        } else {
          c.waitClosed();
        }
      }
      std::lock_guard l(mu);
      ++released;
      cv.notify_all();
    };
  };
  TestServer hung(held(false)), streaming(held(true));
  SSL_CTX* tls = originTLS("127.0.0.1");
  TestServer hungTLS(held(false), tls), streamingTLS(held(true), tls);
  SSL_CTX_free(tls);
  start();
  auto waitReleased = [&](int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 10s, [&] { return released >= n; });
  };

  {
    // The client leaves once its request has reached the origin: a slow
    // machine must not make it leave before the exchange began.
    RawClient c(port());
    c.send("GET http://" + hung.addr() + "/wait HTTP/1.1\r\nHost: " + hung.addr() + "\r\n\r\n");
    std::unique_lock l(mu);
    EXPECT_TRUE(cv.wait_for(l, 10s, [&] { return arrived >= 1; }));
  }
  EXPECT_TRUE(waitReleased(1));
  auto f = nextFlow();
  EXPECT_EQ(f->Error, "client went away");
  EXPECT_EQ(f->Resp.StatusCode, 0);

  // Inside a tunnel, a client that gives up on its own clock.
  auto r = curl({"-m", "3", "https://" + hungTLS.addr() + "/wait"});
  EXPECT_EQ(r.status, 28) << r.err;
  EXPECT_TRUE(waitReleased(2));
  EXPECT_EQ(nextFlow()->Error, "client went away");

  // A download the client gives up on halfway.
  {
    RawClient c(port());
    c.send("GET http://" + streaming.addr() + "/big HTTP/1.1\r\nHost: " + streaming.addr() + "\r\n\r\n");
    c.until("xxxx");
    c.close(true);
  }
  EXPECT_TRUE(waitReleased(3));
  f = nextFlow();
  EXPECT_EQ(f->Resp.StatusCode, 200);
  EXPECT_TRUE(f->Error.starts_with("client went away")) << f->Error;
  EXPECT_FALSE(f->Resp.Body.empty());

  // The same inside a tunnel, where a large answer is read on a thread of
  // its own while the client is written.
  auto big = curl({"-m", "3", "-o", "/dev/null", "https://" + streamingTLS.addr() + "/big"});
  EXPECT_EQ(big.status, 28) << big.err;
  EXPECT_TRUE(waitReleased(4));
  f = nextFlow();
  EXPECT_EQ(f->Resp.StatusCode, 200);
  EXPECT_TRUE(f->Error.starts_with("client went away")) << f->Error;
  EXPECT_FALSE(f->Resp.Body.empty());

  // A client that sends its next request and ends its side while the first
  // waits has not left: the first is answered. Its second request then
  // waits on a connection with nothing more to come, and ends as the first
  // would have ended without the second.
  TestServer slow([](TestConn& c) {
    while (auto req = c.readRequest()) {
      std::this_thread::sleep_for(300ms);
      c.respond(200, "ok " + req->target());
    }
  });
  RawClient c(port());
  std::string get = "GET http://" + slow.addr() + "/{} HTTP/1.1\r\nHost: " + slow.addr() + "\r\n\r\n";
  c.send(fmt::format(fmt::runtime(get), "one"));
  std::this_thread::sleep_for(100ms);
  c.send(fmt::format(fmt::runtime(get), "two"));
  c.shutWrite();
  std::string got = c.rest();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nok /one")) << got;
  EXPECT_EQ(nextFlow()->Error, "");
  EXPECT_EQ(nextFlow()->Error, "client went away");
}

TEST_F(ProxyTest, HeadsWithTooManyFieldsAreRefused) {
  // 60,000 tiny fields fit well within the byte limit of a head.
  std::string many;
  for (int i = 0; i < 60000; ++i) many += fmt::format("X-F{}: v\r\n", i);
  TestServer origin([&](TestConn& c) {
    auto req = c.readRequest();
    if (!req) return;
    if (req->target() == "/many") c.write("HTTP/1.1 200 OK\r\n" + many + "Content-Length: 0\r\n\r\n");
    else c.respond(200, "fine");
  });
  start();
  RawClient c(port());
  c.send("GET http://" + origin.addr() + "/ HTTP/1.1\r\nHost: " + origin.addr() + "\r\n" + many + "\r\n");
  EXPECT_TRUE(c.rest().starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"));

  auto r = curl({"-i", "http://" + origin.addr() + "/many"});
  EXPECT_NE(r.out.find("HTTP/1.1 500 Internal Server Error"), std::string::npos) << r.out.substr(0, 200);
  auto f = nextFlow();
  EXPECT_EQ(f->Error, "net/http: server response headers exceeded 10000 fields; aborted");
  EXPECT_TRUE(f->Resp.Header.empty());
  EXPECT_EQ(queue_->size(), 0u);  // the refused request left no flow
}

// A chunked body's last chunk followed by trailer lines: without end (the
// sender stops only when the connection is gone, or after far more than
// anyone buffers), or 20,000 tiny fields (well within a head's bytes), or a
// few that must pass.
enum class Trailer { kEndless, kManyFields, kFew };

// Sends the trailer through `send`; returns the bytes it got out.
size_t sendTrailer(Trailer kind, const std::function<bool(std::string_view)>& send) {
  if (!send("5\r\nhello\r\n0\r\n")) return 0;
  size_t sent = 0;
  if (kind == Trailer::kEndless) {
    std::string lines;
    for (int i = 0; i < 256; ++i) lines += fmt::format("X-T{}: {}\r\n", i, std::string(50, 'v'));
    while (sent < (128u << 20) && send(lines)) sent += lines.size();
    return sent;
  }
  std::string fields;
  for (int i = 0; i < (kind == Trailer::kManyFields ? 20000 : 3); ++i) fields += fmt::format("T{}: v\r\n", i);
  return send(fields + "\r\n") ? fields.size() + 2 : 0;
}

TEST_F(ProxyTest, TrailersAreHeldToTheLimitsOfAHead) {
  struct Case {
    Trailer kind;
    std::string response;  // what the flow of a response with it says
    std::string request;   // ... and of a request
  };
  const std::vector<Case> cases = {
      {Trailer::kEndless, "net/http: server response trailers exceeded 1048576 bytes; aborted",
       "http: request trailers too large"},
      {Trailer::kManyFields, "net/http: server response trailers exceeded 10000 fields; aborted",
       "http: request trailers too large"},
      {Trailer::kFew, "", ""},
  };
  std::atomic<Trailer> kind = Trailer::kFew;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<size_t> originSent;  // what the origin got out, once it is done
  TestServer origin([&](TestConn& c) {
    auto req = c.readRequest();
    if (!req) return;
    if (req->target() == "/up") {
      c.respond(200, "got " + req->body());
      return;
    }
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    size_t n = sendTrailer(kind, [&](std::string_view d) { return c.write(d); });
    std::lock_guard l(mu);
    originSent = n;
    cv.notify_all();
  });
  // Takes in an upload until the proxy gives it up.
  TestServer sink([](TestConn& c) { c.waitClosed(); });
  start();
  constexpr size_t kBound = 64 << 20;  // the limit, plus what sockets may hold
  for (const Case& tc : cases) {
    SCOPED_TRACE(static_cast<int>(tc.kind));
    kind = tc.kind;
    {
      std::lock_guard l(mu);
      originSent.reset();
    }

    // From the origin: the head and the body went on as they came, so the
    // client is left with a body that never ends, as after any failure.
    auto r = curl({"-o", "/dev/null", "http://" + origin.addr() + "/down"});
    EXPECT_EQ(r.status, tc.response.empty() ? 0 : 18) << r.err;
    auto f = nextFlow();
    EXPECT_EQ(f->Error, tc.response);
    EXPECT_EQ(f->Resp.StatusCode, 200);
    EXPECT_EQ(f->Resp.Body, "hello");
    {
      std::unique_lock l(mu);
      ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return originSent.has_value(); }));
      EXPECT_LT(*originSent, kBound);
    }

    // From the client: answered as a head too large is.
    const std::string& target = tc.request.empty() ? origin.addr() : sink.addr();
    RawClient c(port());
    ASSERT_TRUE(c.send("POST http://" + target + "/up HTTP/1.1\r\nHost: " + target +
                       "\r\nTransfer-Encoding: chunked\r\n\r\n"));
    auto sending = std::async(std::launch::async,
                              [&] { return sendTrailer(tc.kind, [&](std::string_view d) { return c.send(d); }); });
    std::string got = c.until("\r\n\r\n");
    if (tc.request.empty()) {
      EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    } else {
      EXPECT_TRUE(got.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << got;
    }
    EXPECT_LT(sending.get(), kBound);
    f = nextFlow();
    EXPECT_EQ(f->Error, tc.request);
    EXPECT_EQ(f->Req.Body, "hello");
  }
}

TEST_F(ProxyTest, AnAnswerBeforeTheUploadEndsReachesTheClient) {
  // The origin answers at once and leaves the upload unread; the proxy
  // gives the client connection up while the upload is still being read
  // from it on another thread.
  TestServer origin([](TestConn& c) {
    c.readSome();
    c.write("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 4\r\nConnection: close\r\n\r\nfull");
    std::this_thread::sleep_for(200ms);
  });
  start();
  std::string file = *dir_ / "upload";
  writeFile(file, std::string(32 << 20, 'u'));
  auto r = curl({"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Expect:", "--data-binary", "@" + file,
                 "http://" + origin.addr() + "/up"});
  EXPECT_EQ(r.out, "413") << r.err;
  EXPECT_EQ(nextFlow()->Resp.StatusCode, 413);
}

// An upload that breaks off is recorded as failed, with the same text
// whether the origin answered first or waited for the whole body: the
// response that arrived stays, and the client's fault is what the flow
// says, also when the client ends its side right after it.
TEST_F(ProxyTest, AnUploadThatBreaksOffIsRecordedAsFailedWhenEverTheAnswerCame) {
  // Answers once the head is in (a moment later, so that what came with
  // the head is on its way up), never reading the body; or reads until the
  // proxy lets go, telling when the first bytes of the body are in.
  TestServer early([](TestConn& c) {
    c.readSome();
    std::this_thread::sleep_for(20ms);
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    c.waitClosed();
  });
  std::mutex mu;
  std::condition_variable cv;
  std::string got;
  TestServer late([&](TestConn& c) {
    for (std::string piece; !(piece = c.readSome()).empty();) {
      std::lock_guard l(mu);
      got += piece;
      cv.notify_all();
    }
  });
  start();
  struct Case {
    std::string name;
    std::string head;   // framing of the body
    std::string sent;   // before the fault
    std::string fault;  // what breaks the body
    bool shut;          // the client then ends its side
    std::string error;
    std::string kept;  // of the request body
  };
  const std::string part(100, 'a');
  const std::vector<Case> cases = {
      {"cut", "Content-Length: 1000\r\n", part, "", true, "unexpected EOF", part},
      {"bad chunk size", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n", "zz\r\n", false,
       "malformed chunked encoding", "hello"},
      {"bad chunk size, then the end", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n", "zz\r\n", true,
       "malformed chunked encoding", "hello"},
  };
  for (const Case& tc : cases) {
    for (TestServer* origin : {&early, &late}) {
      SCOPED_TRACE(tc.name + (origin == &early ? ", answered first" : ", answered after"));
      {
        std::lock_guard l(mu);
        got.clear();
      }
      RawClient c(port());
      ASSERT_TRUE(c.send("POST http://" + origin->addr() + "/up HTTP/1.1\r\nHost: " + origin->addr() + "\r\n" +
                         tc.head + "\r\n" + tc.sent));
      if (origin == &early) {
        EXPECT_TRUE(c.until("ok").ends_with("\r\n\r\nok"));
      } else {
        std::unique_lock l(mu);
        EXPECT_TRUE(cv.wait_for(l, 10s, [&] { return got.ends_with(tc.sent); }));
      }
      std::this_thread::sleep_for(50ms);
      if (!tc.fault.empty()) {
        ASSERT_TRUE(c.send(tc.fault));
      }
      if (tc.shut) c.shutWrite();
      bool closed = false;
      c.rest(&closed);
      EXPECT_TRUE(closed);
      auto f = nextFlow();
      EXPECT_EQ(f->Error, tc.error);
      EXPECT_EQ(f->Req.Body, tc.kept);
      if (origin == &early) {
        EXPECT_EQ(f->Resp.StatusCode, 200);
        EXPECT_EQ(f->Resp.Body, "ok");
      } else {
        EXPECT_EQ(f->Resp.StatusCode, 0);
      }
    }
  }
}

// Standard error of this process, for the length of one test step.
class StderrCapture {
 public:
  explicit StderrCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  std::string finish() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    return readFile(path_);
  }

 private:
  std::string path_;
  int saved_;
};

TEST_F(ProxyTest, ARefusingClientIsReportedOncePerHost) {
  SSL_CTX* tls = originTLS("localhost");
  TestServer origin(echo, tls);
  SSL_CTX_free(tls);
  std::mutex mu;
  std::vector<std::string> rejected;
  start({WithClientRejects([&](const std::string& host, const base::Error& err) {
    std::lock_guard l(mu);
    rejected.push_back(host + " " + err.text());
  })});
  StderrCapture cap(*dir_ / "stderr");
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([&] {
      // No --cacert: curl does not trust the authority and says so.
      auto r = testing::run({"curl", "-sS", "--noproxy", "", "-x", proxyURL(),
                             "https://localhost:" + std::to_string(origin.port()) + "/"});
      EXPECT_EQ(r.status, 60) << r.err;
    });
  }
  for (auto& c : clients) c.join();
  std::string err = cap.finish();
  std::string host = "localhost:" + std::to_string(origin.port());
  std::lock_guard l(mu);
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0], host + " remote error: tls: unknown certificate authority");
  size_t at = err.find(host + " refused Pelwin's certificate (remote error: tls: unknown certificate authority)");
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(host + " refused", at + 1), std::string::npos) << err;
}

// Hits handed over by the registry's callback, waited for with a bound.
struct HitBox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<bp::Hit>> hits;
  void put(const std::shared_ptr<bp::Hit>& h) {
    std::lock_guard l(mu);
    hits.push_back(h);
    cv.notify_all();
  }
  std::shared_ptr<bp::Hit> take() {
    std::unique_lock l(mu);
    if (!cv.wait_for(l, 20s, [&] { return !hits.empty(); })) return nullptr;
    auto h = hits.front();
    hits.pop_front();
    return h;
  }
};

TEST_F(ProxyTest, APausedRequestHoldsOnlyItsConnection) {
  TestServer origin(echo);
  auto reg = bp::New();
  HitBox box;
  reg->OnHit([&](const std::shared_ptr<bp::Hit>& h) { box.put(h); });
  reg->Add(std::string(bp::kRequest), origin.addr(), "/slow", "");
  start({WithBreakpoints(reg)});

  auto slow = std::async(std::launch::async, [&] { return curl({"http://" + origin.addr() + "/slow"}); });
  auto hit = box.take();
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->Method, "GET");
  EXPECT_EQ(hit->Host, origin.addr());
  EXPECT_EQ(hit->Path, "/slow");

  // Another connection goes on while the first waits.
  auto fast = curl({"http://" + origin.addr() + "/fast"});
  ASSERT_EQ(fast.status, 0) << fast.err;
  EXPECT_EQ(fields(fast.out)["X-Replaced"], "-");
  EXPECT_EQ(nextFlow()->Req.URL->path, "/fast");
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);

  base::Header replaced = hit->Header;
  replaced.set("X-Replaced", "yes");
  hit->Continue(replaced);
  auto r = slow.get();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fields(r.out)["X-Replaced"], "yes");
  auto f = nextFlow();
  EXPECT_EQ(f->Req.URL->path, "/slow");
  EXPECT_EQ(f->Req.Header.get("X-Replaced"), "yes");
}

TEST_F(ProxyTest, APausedResponseTakesTheEditedHeader) {
  TestServer origin(echo);
  auto reg = bp::New();
  HitBox box;
  reg->OnHit([&](const std::shared_ptr<bp::Hit>& h) { box.put(h); });
  reg->Add(std::string(bp::kResponse), "", "/r", "POST");
  start({WithBreakpoints(reg)});
  for (bool edit : {false, true}) {
    SCOPED_TRACE(edit);
    auto pending = std::async(std::launch::async, [&] { return curl({"-i", "-d", "x", "http://" + origin.addr() + "/r"}); });
    auto hit = box.take();
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->Status, 200);
    EXPECT_EQ(hit->Method, "POST");
    base::Header h = hit->Header;
    h.set("X-Origin", "edited");
    hit->Continue(edit ? std::optional<base::Header>(h) : std::nullopt);
    auto r = pending.get();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(edit ? "X-Origin: edited" : "X-Origin: yes"), std::string::npos) << r.out;
    EXPECT_EQ(fields(r.out)["len"], "1");  // the body is left alone
    auto f = nextFlow();
    EXPECT_EQ(f->Resp.Header.get("X-Origin"), edit ? "edited" : "yes");
    EXPECT_EQ(f->Req.Body, "x");
  }
}

TEST_F(ProxyTest, StopClosesWhatIsLeftAndRecordsTheExchangesItCut) {
  SSL_CTX* tls = originTLS("127.0.0.1");
  TestServer secure(echo, tls), held([](TestConn& c) { c.waitClosed(); }, tls);
  std::atomic<bool> streamed{false};
  TestServer streaming(
      [&](TestConn& c) {
        if (!c.readRequest()) return;
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\nfirst");
        streamed = true;
        for (int i = 0; i < 2000 && c.write("x"); ++i) std::this_thread::sleep_for(5ms);
      },
      tls);
  SSL_CTX_free(tls);
  auto reg = bp::New();
  HitBox box;
  reg->OnHit([&](const std::shared_ptr<bp::Hit>& h) { box.put(h); });
  reg->Add(std::string(bp::kRequest), "", "/pause", "");
  start({WithBreakpoints(reg), WithAllowlist(NewAllowlist({"localhost"}))});

  // A passthrough tunnel that stays open.
  RawClient tunnel(port());
  tunnel.send("CONNECT localhost:" + std::to_string(held.port()) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(tunnel.until("\r\n\r\n"), "HTTP/1.1 200 Connection established\r\n\r\n");
  // A download inside an intercepted tunnel, still going.
  auto download = std::async(std::launch::async, [&] { return curl({"-o", "/dev/null", "https://" + streaming.addr() + "/"}); });
  // A request paused inside an intercepted tunnel.
  auto paused = std::async(std::launch::async, [&] { return curl({"https://" + secure.addr() + "/pause"}); });
  auto hit = box.take();
  ASSERT_NE(hit, nullptr);
  for (auto end = std::chrono::steady_clock::now() + 10s; !streamed && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(2ms);
  }
  std::this_thread::sleep_for(100ms);

  auto t0 = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);  // tunnels are not waited for
  // The cut download was recorded before Run returned.
  ASSERT_EQ(queue_->size(), 1u);
  auto f = *queue_->pop();
  EXPECT_EQ(f->Error, "proxy stopped");
  EXPECT_EQ(f->Resp.StatusCode, 200);
  EXPECT_FALSE(f->Resp.Body.empty());
  EXPECT_NE(download.get().status, 0);
  queue_->close();
  bool closed = false;
  tunnel.rest(&closed);
  EXPECT_TRUE(closed);

  // The paused request's connection is gone; what it does once continued
  // meets a closed queue and is dropped.
  hit->Continue(std::nullopt);
  EXPECT_NE(paused.get().status, 0);
  EXPECT_FALSE(queue_->pop().has_value());
}

TEST_F(ProxyTest, WebSocketsAreRecordedAndKeepWorking) {
  TestServer plain([](TestConn& c) { c.serveWebSocketEcho(); });
  SSL_CTX* tls = originTLS("127.0.0.1");
  TestServer secure([](TestConn& c) { c.serveWebSocketEcho(); }, tls);
  SSL_CTX_free(tls);
  start();

  std::shared_ptr<capture::Flow> f;
  auto ws = testing::webSocketThrough(port(), plain.addr(), "/chat", "", {"one", "two"}, [&] { f = nextFlow(); });
  EXPECT_EQ(ws.error, "");
  EXPECT_EQ(ws.answers, (std::vector<std::string>{"echo: one", "echo: two"}));
  ASSERT_NE(f, nullptr);  // recorded when the upgrade arrives
  EXPECT_EQ(f->Resp.StatusCode, 101);
  EXPECT_EQ(f->Scheme, "http");
  EXPECT_TRUE(f->Resp.Body.empty());
  EXPECT_TRUE(f->Req.Header.has("Sec-Websocket-Key"));

  f.reset();
  ws = testing::webSocketThrough(port(), secure.addr(), "/chat", caPEM(), {"secret"}, [&] { f = nextFlow(); });
  EXPECT_EQ(ws.error, "");
  EXPECT_EQ(ws.answers, std::vector<std::string>{"echo: secret"});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Resp.StatusCode, 101);
  EXPECT_EQ(f->Scheme, "https");
  EXPECT_EQ(f->Req.URL->string(), "https://" + secure.addr() + "/chat");
}

TEST_F(ProxyTest, FlowNumbersFollowCompletionAndAFullQueueDrops) {
  std::promise<void> release;
  auto released = release.get_future().share();
  TestServer origin([&](TestConn& c) {
    auto req = c.readRequest();
    if (!req) return;
    if (req->target() == "/slow") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsl");
      released.wait();
      c.write("ow");
      return;
    }
    c.respond(200, "quick");
  });
  start();
  auto slow = std::async(std::launch::async, [&] { return curl({"http://" + origin.addr() + "/slow"}); });
  // Wait until the slow one has its head (it is then surely first).
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       origin.accepted() < 1 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(2ms);
  }
  auto quick = curl({"http://" + origin.addr() + "/quick"});
  ASSERT_EQ(quick.status, 0);
  auto fq = nextFlow();
  release.set_value();
  ASSERT_EQ(slow.get().status, 0);
  auto fs = nextFlow();
  EXPECT_EQ(fq->Req.URL->path, "/quick");
  EXPECT_EQ(fs->Req.URL->path, "/slow");
  EXPECT_LT(fq->ID, fs->ID);
  EXPECT_EQ(fs->Resp.Body, "slow");

}

TEST_F(ProxyTest, AFullQueueDropsFlowsAndServingGoesOn) {
  TestServer origin(echo);
  start({}, 1);
  ASSERT_TRUE(queue_->tryPush(std::make_shared<capture::Flow>()));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(curl({"http://" + origin.addr() + "/dropped"}).status, 0);
  // A connection's thread ends only after its flow was offered.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       p_->Connections() > 0 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(queue_->size(), 1u);
  EXPECT_EQ(queue_->pop().value()->ID, 0);
  EXPECT_EQ(curl({"http://" + origin.addr() + "/kept"}).status, 0);
  EXPECT_EQ(nextFlow()->Req.URL->path, "/kept");
}

TEST(ProxyNew, ATakenPortFailsAfterTheAuthorityIsWritten) {
  testing::TempDir dir;
  testing::ScopedEnv cfg("XDG_CONFIG_HOME", dir / "cfg");
  TestServer taken([](TestConn&) {});
  auto p = Proxy::New(taken.addr());
  ASSERT_FALSE(p);
  EXPECT_THAT(p, HasError("listen tcp " + taken.addr() + ": bind: address already in use"));
  EXPECT_EQ(testing::modeOf(dir / "cfg/pelwin/pelwin-ca.pem"), 0644);
  auto ok = Proxy::New("127.0.0.1:0");
  ASSERT_OK(ok);
  EXPECT_TRUE((*ok)->Addr().starts_with("127.0.0.1:"));
  EXPECT_NE((*ok)->Addr(), "127.0.0.1:0");
}

}  // namespace
}  // namespace pelwin::proxy
