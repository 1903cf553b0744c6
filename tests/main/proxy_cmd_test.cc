// The headless proxy through the built executable: real curl clients, real
// loopback origins, signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <thread>

#include "main/cli.h"
#include "main/pipeline.h"
#include "source/proxy/ca.h"
#include "store/store.h"
#include "support/flow.h"
#include "support/loopback.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace pelwin {
namespace proxy_cmd_test {

using namespace std::chrono_literals;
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
  TempDir originCA;
  std::map<std::string, std::string> env() { return {{"XDG_CONFIG_HOME", config.path()}, {"-HTTPS_PROXY", ""}, {"-https_proxy", ""}, {"-http_proxy", ""}}; }

  // A server context for 127.0.0.1 under a root of its own, which the
  // proxy's upstream side trusts through the standard certificate file
  // variable (see proxyAt). The caller frees it.
  SSL_CTX* originTLS() {
    auto ca = proxy::LoadCA(originCA.path()).value();
    auto leaf = proxy::signHost(ca.TLS().value(), "127.0.0.1").value();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, leaf.chain[0].get());
    SSL_CTX_use_PrivateKey(ctx, leaf.key.get());
    return ctx;
  }

  // The headless proxy on `port`, once it says it listens.
  std::unique_ptr<Spawned> proxyAt(int port) {
    auto e = env();
    e["SSL_CERT_FILE"] = originCA / "pelwin-ca.pem";
    auto px = std::make_unique<Spawned>(std::vector<std::string>{pelwinBin(), "proxy", ":" + std::to_string(port)}, e);
    EXPECT_TRUE(px->waitFor("point the browser there")) << px->err;
    return px;
  }
};

// A line of /proc/<pid>/limits.
std::string limitLine(pid_t pid, const std::string& name) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with(name)) return line;
  }
  return "";
}

// A non-blocking connection attempt to 127.0.0.1:port, left as it is.
int openIdle(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

TEST_F(ProxyCmd, RecordsPlainAndInterceptedTrafficAndReportsOnSignal) {
  SSL_CTX* ctx = originTLS();
  auto handler = [](TestConn& c) {
    while (auto req = c.readRequest()) {
      c.respond(200, "hello " + std::string(req->target()), {{"Cache-Control", "max-age=60"}});
    }
  };
  TestServer plain(handler), secure(handler, ctx);
  SSL_CTX_free(ctx);

  int port = freePort();
  auto started = proxyAt(port);
  Spawned& px = *started;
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

// An authority file that is no small regular file (a link to a device, a
// FIFO nobody writes, a file of many megabytes) is the proxy's start-up
// failure, said at once and in little memory; what is there stays.
TEST_F(ProxyCmd, AuthorityFilesThatAreNoFilesAreRefusedAtOnce) {
  const std::string dir = config / "pelwin", cert = dir + "/pelwin-ca.pem", key = dir + "/pelwin-ca.key";
  std::filesystem::create_directories(dir);
  // A valid pair first, so that only the file under test is wrong.
  ASSERT_TRUE(proxy::LoadCA(dir));
  const std::string goodCert = testing::sh("cat " + cert), goodKey = testing::sh("cat " + key);
  struct Case {
    std::string name, path;
    std::function<void(const std::string&)> make;
    std::string cause;
  };
  auto zero = [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); };
  auto fifo = [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  auto huge = [](const std::string& p) {
    std::ofstream(p) << "-----BEGIN CERTIFICATE-----\n";
    std::filesystem::resize_file(p, 64 << 20);
  };
  const Case cases[] = {
      {"cert links to /dev/zero", cert, zero, "not a regular file"},
      {"key links to /dev/zero", key, zero, "not a regular file"},
      {"cert is a FIFO", cert, fifo, "not a regular file"},
      {"key is a FIFO", key, fifo, "not a regular file"},
      {"cert of 64 MiB", cert, huge, "file too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(c.path);
    c.make(c.path);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = testing::run(testing::bounded({pelwinBin(), "proxy", ":" + std::to_string(freePort())}, 10, 256), env());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "proxy: pelwin: existing CA in " + dir +
                         " is invalid (delete the directory to regenerate): read " + c.path + ": " + c.cause + "\n");
    EXPECT_EQ(r.out, "");
    // Nothing was written over it, nor through it.
    EXPECT_EQ(std::filesystem::is_symlink(c.path), c.cause == "not a regular file" && c.name.ends_with("zero"));
    EXPECT_EQ(std::filesystem::is_fifo(c.path), c.name.ends_with("FIFO"));
    std::filesystem::remove(c.path);
    std::ofstream(c.path) << (c.path == cert ? goodCert : goodKey);
  }
  // The pair put back serves again.
  auto px = proxyAt(freePort());
  px->signal(SIGINT);
  EXPECT_EQ(px->wait(), 0) << px->err;
}

}  // namespace
}  // namespace pelwin

namespace pelwin {
namespace proxy_cmd_test {

TEST_F(ProxyCmd, MoreClientsThanDescriptorsAreWaitedOut) {
#ifdef __SANITIZE_ADDRESS__
  // The undefined-behaviour checks open a pipe to look at memory: with no
  // descriptor left they report the proxy's own objects as broken.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  constexpr int kIdle = 12000;
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < kIdle + 500) GTEST_SKIP() << "needs " << kIdle + 500 << " descriptors, may have " << own.rlim_max;
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);

  TestServer origin([](TestConn& c) {
    while (auto req = c.readRequest()) c.respond(200, "still here");
  });
  int port = freePort();
  // Far fewer descriptors than clients; the proxy takes all it may have.
  Spawned px({"bash", "-c", "ulimit -Sn 64 && ulimit -Hn 256 && exec \"$0\" proxy :" + std::to_string(port), pelwinBin()},
             env());
  ASSERT_TRUE(px.waitFor("point the browser there")) << px.err;

  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) idle.push_back(openIdle(port));
  for (auto end = std::chrono::steady_clock::now() + 30s;
       px.err.find("too many open files") == std::string::npos && std::chrono::steady_clock::now() < end;) {
    px.waitFor("\x01", 100);
  }
  EXPECT_NE(px.err.find("http: Accept error: accept tcp 127.0.0.1:" + std::to_string(port) +
                        ": accept4: too many open files; retrying in "),
            std::string::npos)
      << px.err.substr(0, 300);
  EXPECT_NE(limitLine(px.pid(), "Max open files").find("256                  256"), std::string::npos)
      << limitLine(px.pid(), "Max open files");
  for (int fd : idle) ::close(fd);
  // Still serving once the crowd has gone.
  EXPECT_EQ(sh("curl -s -m 60 -x http://127.0.0.1:" + std::to_string(port) + " http://" + origin.addr() + "/"),
            "still here");
  px.signal(SIGINT);
  EXPECT_EQ(px.wait(), 0) << px.err.substr(0, 300);
  EXPECT_NE(px.out.find("\nCaptured 1 flows\n"), std::string::npos) << px.out;
}

TEST_F(ProxyCmd, ASignalUnderLoadCountsTheExchangesItCut) {
  SSL_CTX* ctx = originTLS();
  std::atomic<int> streaming{0};
  // Downloads that would take minutes.
  auto slow = [&](TestConn& c) {
    if (!c.readRequest()) return;
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\nstart");
    ++streaming;
    for (int i = 0; i < 6000 && c.write(std::string(1024, 'x')); ++i) std::this_thread::sleep_for(10ms);
  };
  TestServer plain(slow), secure(slow, ctx);
  SSL_CTX_free(ctx);

  int port = freePort();
  auto started = proxyAt(port);
  Spawned& px = *started;
  std::string proxyURL = "http://127.0.0.1:" + std::to_string(port);
  Spawned down1({"curl", "-s", "-o", "/dev/null", "-x", proxyURL, "http://" + plain.addr() + "/big"});
  Spawned down2({"curl", "-s", "-o", "/dev/null", "--cacert", config / "pelwin/pelwin-ca.pem", "-x", proxyURL,
                 "https://" + secure.addr() + "/big"});
  for (auto end = std::chrono::steady_clock::now() + 20s; streaming < 2 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(streaming, 2);
  std::this_thread::sleep_for(200ms);

  px.signal(SIGINT);
  EXPECT_EQ(px.wait(20000), 0) << px.err;
  // Both downloads were cut by the stop, and both count.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(px.out, m, std::regex("\nCaptured (\\d+) flows\nFound (\\d+) issues\n"))) << px.out;
  EXPECT_EQ(m[1], "2");
  std::string tail = px.out.substr(m.position(0));
  EXPECT_NE(tail.find("ERROR   2  upstream.failed\n"), std::string::npos) << tail;
  EXPECT_NE(tail.find("GET http://" + plain.addr() + "/big \u2014 proxy stopped\n"), std::string::npos) << tail;
  EXPECT_NE(tail.find("GET https://" + secure.addr() + "/big \u2014 proxy stopped\n"), std::string::npos) << tail;
  EXPECT_NE(down1.wait(), 0);
  EXPECT_NE(down2.wait(), 0);
}

// The command's intake in place: a flow that arrives alone is its own
// change (and report); a burst is taken in a few changes, none lost; the
// intake ends once the queue is closed and drained. The producer paces the
// burst, as proxy connections finish their flows, so that only the
// gathering (long here, to be clear of the machine's pace) makes its
// batches large; without it the intake takes each group by itself. The
// burst's first group arrives while the intake stores its first flow, so
// that the burst is seen as one however the machine schedules the two.
TEST(Intake, IdleFlowsOneChangeEachABurstInFewChanges) {
  for (auto gather : {std::chrono::milliseconds(0), std::chrono::milliseconds(400)}) {
    SCOPED_TRACE(gather.count());
    store::Store st(5000);
    std::atomic<int> changes{0};
    std::atomic<bool> holdNext{false}, holding{false}, letGo{false};
    st.OnChange([&] {
      ++changes;
      if (holdNext.exchange(false)) {
        holding = true;
        while (!letGo) std::this_thread::sleep_for(100us);
      }
    });
    proxy::FlowQueue queue(1024);
    std::atomic<size_t> taken{0};
    std::thread intaking([&] { taken = cli::intake(queue, st, gather); });
    int64_t id = 0;
    auto flow = [&] {
      return FlowBuilder(++id).client("127.0.0.1").ptr();
    };
    auto stored = [&](size_t n) {
      for (int i = 0; i < 5000 && st.Snapshot().Flows.size() < n; ++i) std::this_thread::sleep_for(1ms);
      return st.Snapshot().Flows.size();
    };

    for (size_t i = 1; i <= 5; ++i) {
      ASSERT_TRUE(queue.tryPush(flow()));
      ASSERT_EQ(stored(i), i);
    }
    EXPECT_EQ(changes, 5);

    // 100 groups of 4 flows, each group after the last was stored.
    for (size_t g = 1; g <= 100; ++g) {
      if (g == 1) holdNext = true;
      ASSERT_TRUE(queue.tryPush(flow()));
      if (g == 1) {
        while (!holding) std::this_thread::sleep_for(100us);
      }
      ASSERT_TRUE(queue.tryPush(flow()));
      ASSERT_TRUE(queue.tryPush(flow()));
      ASSERT_TRUE(queue.tryPush(flow()));
      letGo = true;
      if (gather.count() == 0) {
        ASSERT_EQ(stored(5 + 4 * g), 5 + 4 * g);
      }
      std::this_thread::sleep_for(500us);
    }
    ASSERT_EQ(stored(405), 405u);
    if (gather.count() == 0) {
      EXPECT_GE(changes, 5 + 100);
    } else {
      EXPECT_LE(changes, 5 + 10);
    }

    queue.close();
    intaking.join();
    EXPECT_EQ(taken, 405u);
    EXPECT_EQ(st.Snapshot().Flows.size(), 405u);
  }
}

// The desktop mode's intake while capture is paused: every flow still
// leaves the queue, so that a long pause cannot fill it, and none is kept
// until capture is on again.
TEST(Intake, APausedCaptureDrainsTheQueueAndKeepsNothing) {
  store::Store st(5000);
  proxy::FlowQueue queue(8);
  std::atomic<bool> capturing{false};
  std::atomic<size_t> taken{0};
  std::thread intaking([&] { taken = cli::intake(queue, st, cli::kIntakeGather, [&] { return capturing.load(); }); });
  auto flow = [id = int64_t{0}]() mutable {
    auto f = std::make_shared<capture::Flow>();
    f->ID = ++id;
    return f;
  };
  // Many more than the queue holds, each pushed once there is room.
  for (int i = 0; i < 100; ++i) {
    auto f = flow();
    while (!queue.tryPush(f)) std::this_thread::sleep_for(100us);
  }
  for (int i = 0; i < 5000 && queue.size() > 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(st.Snapshot().Flows.size(), 0u);

  // A dropped record is let go at once, not when the next flow comes.
  std::weak_ptr<capture::Flow> dropped;
  {
    auto f = flow();
    dropped = f;
    ASSERT_TRUE(queue.tryPush(std::move(f)));
  }
  for (int i = 0; i < 5000 && !dropped.expired(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(dropped.expired());

  capturing = true;
  ASSERT_TRUE(queue.tryPush(flow()));
  queue.close();
  intaking.join();
  EXPECT_EQ(taken, 102u);
  ASSERT_EQ(st.Snapshot().Flows.size(), 1u);
  EXPECT_EQ(st.Snapshot().Flows[0]->ID, 102);
}

}  // namespace
}  // namespace pelwin
