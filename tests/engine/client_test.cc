#include "engine/client.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>

#include "engine/tls.h"
#include "source/proxy/ca.h"
#include "support/loopback.h"
#include "support/result.h"

namespace pelwin::engine {
namespace client_test {

using testing::TestConn;
using testing::TestServer;
using namespace std::chrono_literals;

base::Url url(const std::string& s) { return base::Url::parse(s).value(); }

std::shared_ptr<Transport> transport(TransportOptions o = {}) { return Transport::create(std::move(o)).value(); }

Request get(const std::string& u) {
  Request r;
  r.url = url(u);
  return r;
}

// Answers with what the server saw: method, target, the framing and
// default headers a client might add, and the body.
void echo(TestConn& c) {
  auto req = c.readRequest();
  if (!req) return;
  std::string out = std::string(req->method_string()) + " " + std::string(req->target()) + "\n";
  for (const char* name : {"Host", "Content-Length", "Transfer-Encoding", "User-Agent", "Accept-Encoding", "X-Test",
                           "Authorization"}) {
    auto it = req->find(name);
    out += std::string(name) + "=" + (it == req->end() ? "-" : std::string(it->value())) + "\n";
  }
  out += "body=" + req->body();
  c.respond(200, out, {{"X-Reply", "yes"}});
}

std::map<std::string, std::string> lines(const std::string& text) {
  std::map<std::string, std::string> m;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (pos == 0) m["line"] = line;
    else if (size_t eq = line.find('='); eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return m;
}

// Hands out its pieces one read at a time, so the transport cannot know the
// length in advance.
class PiecesBody : public Body {
 public:
  explicit PiecesBody(std::vector<std::string> p, std::shared_ptr<std::atomic<bool>> closed = nullptr)
      : pieces_(std::move(p)), closed_(closed ? std::move(closed) : std::make_shared<std::atomic<bool>>(false)) {}
  base::Result<size_t> read(char* buf, size_t n) override {
    if (i_ >= pieces_.size()) return 0;
    std::string& p = pieces_[i_];
    size_t k = std::min(n, p.size());
    std::memcpy(buf, p.data(), k);
    p.erase(0, k);
    if (p.empty()) ++i_;
    return k;
  }
  void close() override { *closed_ = true; }

 private:
  std::vector<std::string> pieces_;
  std::shared_ptr<std::atomic<bool>> closed_;
  size_t i_ = 0;
};

TEST(Transport, SendsBodiesWithTheirFramingAndNothingOfItsOwn) {
  TestServer srv(echo);
  auto t = transport();
  struct Case {
    const char* name;
    std::function<void(Request&)> setup;
    std::string contentLength, transferEncoding, body;
  };
  std::vector<Case> cases = {
      {"known length", [](Request& r) { setBody(r, "hello, server"); }, "13", "-", "hello, server"},
      {"unknown length is chunked",
       [](Request& r) {
         r.body = std::make_unique<PiecesBody>(std::vector<std::string>{"ab", "cde", "f"});
         r.contentLength = -1;
       },
       "-", "chunked", "abcdef"},
      {"POST without a body says so", [](Request&) {}, "0", "-", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = get("http://" + srv.addr() + "/up?x=1");
    r.method = "POST";
    r.header.add("X-Test", "  padded  ");
    r.header.add("Content-Length", "999");  // framing comes from the fields, never from here
    c.setup(r);
    auto resp = t->roundTrip(std::move(r));
    ASSERT_OK(resp);
    EXPECT_EQ(resp->statusCode, 200);
    EXPECT_EQ(resp->status, "200 OK");
    EXPECT_EQ(resp->proto, "HTTP/1.1");
    EXPECT_EQ(resp->header.get("X-Reply"), "yes");
    // Read in small steps: the body streams.
    std::string got;
    char buf[5];
    for (;;) {
      auto n = resp->body->read(buf, sizeof buf);
      ASSERT_OK(n);
      if (*n == 0) break;
      got.append(buf, *n);
    }
    auto m = lines(got);
    EXPECT_EQ(m["line"], "POST /up?x=1");
    EXPECT_EQ(m["Host"], srv.addr());
    EXPECT_EQ(m["Content-Length"], c.contentLength);
    EXPECT_EQ(m["Transfer-Encoding"], c.transferEncoding);
    EXPECT_EQ(m["User-Agent"], "-");
    EXPECT_EQ(m["Accept-Encoding"], "-");
    EXPECT_EQ(m["X-Test"], "padded");
    EXPECT_EQ(m["body"], c.body);
    EXPECT_THAT(resp->body->read(buf, sizeof buf), IsOkAnd(0u));
  }
}

TEST(Transport, RequestBodyIsClosedAndItsLengthChecked) {
  TestServer srv(echo);
  auto t = transport();
  auto closed = std::make_shared<std::atomic<bool>>(false);
  Request r = get("http://" + srv.addr() + "/");
  r.method = "PUT";
  r.body = std::make_unique<PiecesBody>(std::vector<std::string>{"short"}, closed);
  r.contentLength = 10;
  auto resp = t->roundTrip(std::move(r));
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp, HasError("http: ContentLength=10 with Body length 5"));
  // The writer closes the body when it is done with it, whatever happened.
  for (int i = 0; i < 400 && !*closed; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(*closed);
}

TEST(Transport, AnswerArrivesWhileTheUploadIsStillGoing) {
  // The server answers after the head and drains the body only once the
  // client has closed the answer; with a body far beyond the socket
  // buffers, a client that wrote everything before reading would wait for
  // ever, and the upload cannot have ended before the close.
  std::promise<size_t> drained;
  std::promise<void> answerClosed;
  auto closedSeen = answerClosed.get_future();
  TestServer srv([&](TestConn& c) {
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos) {
      std::string s = c.readSome();
      if (s.empty()) return;
      got += s;
    }
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nearly");
    closedSeen.wait_for(10s);
    size_t n = got.size() - got.find("\r\n\r\n") - 4;
    for (;;) {
      std::string s = c.readSome();
      if (s.empty()) break;
      n += s.size();
    }
    drained.set_value(n);
  });
  Request r = get("http://" + srv.addr() + "/upload");
  r.method = "PUT";
  setBody(r, std::string(16 << 20, 'u'));
  auto resp = transport()->roundTrip(std::move(r));
  ASSERT_OK(resp);
  EXPECT_THAT(readAll(*resp->body), IsOkAnd("early"));
  // Closing the answer's body ends the exchange, the upload with it.
  resp->body->close();
  answerClosed.set_value();
  auto fut = drained.get_future();
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_LT(fut.get(), size_t{16} << 20);
}

TEST(Transport, StreamsTheResponseAndStopsWhenTheBodyIsClosed) {
  std::promise<bool> clientClosed;
  TestServer srv([&](TestConn& c) {
    if (!c.readRequest()) return;
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n");
    c.write(std::string(65536, 'x'));
    clientClosed.set_value(c.waitClosed());
  });
  auto resp = transport()->roundTrip(get("http://" + srv.addr() + "/big"));
  ASSERT_OK(resp);
  EXPECT_EQ(resp->contentLength, 104857600);
  char buf[1024];
  auto n = resp->body->read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_GT(*n, 0u);
  resp->body->close();
  auto fut = clientClosed.get_future();
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(fut.get());
  EXPECT_FALSE(resp->body->read(buf, sizeof buf));
}

TEST(Transport, SkipsInterimAnswersAndHandsOverAnUpgrade) {
  TestServer srv([](TestConn& c) {
    auto req = c.readRequest();
    if (!req) return;
    if (req->target() == "/interim") {
      c.write(
          "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      return;
    }
    // The greeting travels with the head, so the client must hand it on.
    c.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nHELLO");
    for (;;) {
      std::string s = c.readSome();
      if (s.empty()) return;
      c.write(s);
    }
  });
  auto t = transport();
  auto interim = t->roundTrip(get("http://" + srv.addr() + "/interim"));
  ASSERT_OK(interim);
  EXPECT_EQ(interim->statusCode, 200);
  EXPECT_FALSE(interim->header.has("Link"));
  EXPECT_THAT(readAll(*interim->body), IsOkAnd("ok"));

  Request up = get("http://" + srv.addr() + "/ws");
  up.header.add("Connection", "Upgrade");
  up.header.add("Upgrade", "websocket");
  auto resp = t->roundTrip(std::move(up));
  ASSERT_OK(resp);
  EXPECT_EQ(resp->statusCode, 101);
  EXPECT_EQ(resp->header.get("Upgrade"), "websocket");
  char buf[16];
  auto n = resp->body->read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "HELLO");
  ASSERT_TRUE(resp->body->write("ping"));
  std::string echoed;
  while (echoed.size() < 4) {
    auto k = resp->body->read(buf, sizeof buf);
    ASSERT_TRUE(k && *k > 0);
    echoed.append(buf, *k);
  }
  EXPECT_EQ(echoed, "ping");
  resp->body->close();
}

TEST(Transport, ResponseFraming) {
  TestServer srv([](TestConn& c) {
    auto req = c.readRequest();
    if (!req) return;
    std::string t(req->target());
    if (t == "/chunked") c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    if (t == "/close") c.write("HTTP/1.0 200 OK\r\nX: 1\r\n\r\nuntil the end");
    if (t == "/head") c.write("HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n");
    if (t == "/cut") c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  });
  auto t = transport();
  auto chunked = t->roundTrip(get("http://" + srv.addr() + "/chunked"));
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->contentLength, -1);
  EXPECT_EQ(chunked->transferEncoding, std::vector<std::string>{"chunked"});
  EXPECT_FALSE(chunked->header.has("Transfer-Encoding"));
  EXPECT_THAT(readAll(*chunked->body), IsOkAnd("abcde"));

  auto closeDelimited = t->roundTrip(get("http://" + srv.addr() + "/close"));
  ASSERT_TRUE(closeDelimited);
  EXPECT_EQ(closeDelimited->proto, "HTTP/1.0");
  EXPECT_TRUE(closeDelimited->close);
  EXPECT_THAT(readAll(*closeDelimited->body), IsOkAnd("until the end"));

  Request head = get("http://" + srv.addr() + "/head");
  head.method = "HEAD";
  auto h = t->roundTrip(std::move(head));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->contentLength, 1234);
  EXPECT_THAT(readAll(*h->body), IsOkAnd(""));

  auto cut = t->roundTrip(get("http://" + srv.addr() + "/cut"));
  ASSERT_TRUE(cut);
  auto all = readAll(*cut->body);
  ASSERT_FALSE(all);
  EXPECT_THAT(all, HasError("unexpected EOF"));
}

TEST(Transport, Failures) {
  TestServer srv([](TestConn& c) {
    auto req = c.readRequest();
    if (!req) return;
    std::string t(req->target());
    if (t == "/garbage") c.write("SPDY/3 200 OK\r\n\r\n");
    if (t == "/huge") {
      c.write("HTTP/1.1 200 OK\r\n");
      std::string line = "X-Big: " + std::string(8000, 'a') + "\r\n";
      for (int i = 0; i < 140; ++i) c.write(line);
      c.write("\r\n");
    }
    if (t == "/chatty") {
      for (int i = 0; i < 6; ++i) c.write("HTTP/1.1 102 Processing\r\n\r\n");
      c.write("HTTP/1.1 204 No Content\r\n\r\n");
    }
    // "/silent": closes without a word.
  });
  auto t = transport();
  struct Case {
    std::string url;
    std::function<void(Request&)> setup;
    std::string want;  // exact, or a prefix ending in "*"
  };
  std::vector<Case> cases = {
      {"http://127.0.0.1:1/", nullptr, "dial tcp 127.0.0.1:1: connect: connection refused"},
      {"http://" + srv.addr() + "/silent", nullptr, "EOF"},
      {"http://" + srv.addr() + "/garbage", nullptr, "net/http: HTTP/1.x transport connection broken: malformed HTTP*"},
      {"http://" + srv.addr() + "/huge", nullptr, "net/http: server response headers exceeded 1048576 bytes; aborted"},
      {"http://" + srv.addr() + "/chatty", nullptr, "net/http: too many 1xx informational responses"},
      {"ftp://" + srv.addr() + "/", nullptr, "unsupported protocol scheme \"ftp\""},
      {"http://" + srv.addr() + "/", [](Request& r) { r.header.add("X-Bad", "a\r\nInjected: 1"); },
       "net/http: invalid header field value for \"X-Bad\""},
      {"http://" + srv.addr() + "/", [](Request& r) { r.method = "BAD METHOD"; }, "net/http: invalid method \"BAD METHOD\""},
      {"http://nonexistent.invalid/", nullptr, "dial tcp: lookup nonexistent.invalid: *"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    Request r = get(c.url);
    if (c.setup) c.setup(r);
    auto resp = t->roundTrip(std::move(r));
    ASSERT_FALSE(resp);
    if (c.want.back() == '*') {
      EXPECT_THAT(resp, HasError(::testing::StartsWith(c.want.substr(0, c.want.size() - 1))));
    } else {
      EXPECT_THAT(resp, HasError(c.want));
    }
  }
}

// A test authority with leaves for the names a test needs.
// Two ends of a loopback TCP connection.
std::pair<int, int> tcpPair() {
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(l, 1), 0);
  EXPECT_EQ(::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int s = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(l);
  return {c, s};
}

TEST(Conn, ASpliceThatFailsAtItsDestinationCountsWhatLeftTheSource) {
  // Whoever reads the rest of the source after such a failure (a body to
  // be drained, a capture's count) must know what is no longer there.
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "destination reset" : "destination closed");
    auto [srcPeer, srcFd] = tcpPair();
    auto [dstFd, dstPeer] = tcpPair();
    auto src = Conn::adopt(srcFd).value();
    auto dst = Conn::adopt(dstFd).value();
    if (reset) {
      linger off{1, 0};
      ::setsockopt(dstPeer, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    }
    ::close(dstPeer);
    // A closed peer answers the first bytes it gets with a reset.
    if (!reset) (void)dst->write("x");
    std::this_thread::sleep_for(50ms);
    constexpr size_t kSent = 100000;
    const std::string data(kSent, 'd');
    ASSERT_EQ(::send(srcPeer, data.data(), data.size(), 0), static_cast<ssize_t>(kSent));
    std::this_thread::sleep_for(50ms);
    auto moved = src->spliceTo(*dst, 1 << 20);
    ASSERT_TRUE(moved);
    ASSERT_TRUE(moved->err);
    EXPECT_TRUE(moved->atDestination);
    ::close(srcPeer);
    size_t left = 0;
    char buf[65536];
    for (;;) {
      auto n = src->read(buf, sizeof buf);
      ASSERT_TRUE(n) << n.error().text();
      if (*n == 0) break;
      left += *n;
    }
    EXPECT_GT(moved->n, 0u);
    EXPECT_EQ(moved->n + left, kSent);
  }
}

class TLSFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(testing::tempDir("engine-ca"));
    ca_ = new proxy::CA(proxy::LoadCA(*dir_).value());
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf " + *dir_).c_str());
    delete ca_;
    delete dir_;
  }

  // A server context for a leaf naming `host`; the caller frees it.
  static SSL_CTX* serverFor(const std::string& host) {
    auto leaf = proxy::signHost(ca_->TLS().value(), host).value();
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(c, leaf.chain[0].get());
    SSL_CTX_use_PrivateKey(c, leaf.key.get());
    SSL_CTX_add1_chain_cert(c, leaf.chain[1].get());
    return c;
  }

  static std::shared_ptr<Transport> trusting() {
    return transport(TransportOptions{.systemRoots = true, .extraRoots = {ca_->CertPEM()}});
  }

  static std::string* dir_;
  static proxy::CA* ca_;
};
std::string* TLSFixture::dir_ = nullptr;
proxy::CA* TLSFixture::ca_ = nullptr;

struct CtxGuard {
  SSL_CTX* c;
  ~CtxGuard() { SSL_CTX_free(c); }
};

// Large uploads to a TLS origin are read ahead on a thread of their own,
// plain ones as they come: for both the same length checks, and every byte
// arrives in its order.
TEST_F(TLSFixture, LargeUploadsArriveWholeAndTheirLengthChecked) {
  CtxGuard ctx{serverFor("127.0.0.1")};
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    TestServer sink([](TestConn& c) {
      std::string got;
      size_t end;
      while ((end = got.find("\r\n\r\n")) == std::string::npos) {
        std::string more = c.readSome();
        if (more.empty()) return;
        got += more;
      }
      std::string body = got.substr(end + 4);
      while (body.size() < (9u << 20)) {
        std::string more = c.readSome();
        if (more.empty()) return;
        body += more;
      }
      std::string digest = std::to_string(std::hash<std::string>{}(body));
      c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(digest.size()) + "\r\n\r\n" + digest);
    }, tls ? ctx.c : nullptr);
    auto t = tls ? trusting() : transport();
    auto closed = std::make_shared<std::atomic<bool>>(false);
    const int64_t declared = 9 << 20;
    const std::pair<int64_t, std::string> large[] = {
        {5 << 20, "http: ContentLength=9437184 with Body length 5242880"},
        {(9 << 20) + 3, "http: ContentLength=9437184 with Body length 9437187"},
        {9 << 20, ""},
    };
    for (const auto& [size, error] : large) {
      SCOPED_TRACE(size);
      std::vector<std::string> pieces;
      for (int64_t left = size, k = 0; left > 0; ++k) {
        // Pieces of odd sizes, so that reads end anywhere.
        int64_t n = std::min<int64_t>(left, (k % 3 + 1) * 700'001);
        pieces.emplace_back(static_cast<size_t>(n), static_cast<char>('a' + k % 26));
        left -= n;
      }
      std::string want;
      for (const std::string& p : pieces) want += p;
      closed->store(false);
      Request up = get(std::string(tls ? "https" : "http") + "://" + sink.addr() + "/");
      up.method = "PUT";
      up.body = std::make_unique<PiecesBody>(pieces, closed);
      up.contentLength = declared;
      auto answer = t->roundTrip(std::move(up));
      if (!error.empty()) {
        EXPECT_THAT(answer, HasError(error));
      } else {
        ASSERT_OK(answer);
        EXPECT_THAT(readAll(*answer->body), IsOkAnd(std::to_string(std::hash<std::string>{}(want))));
      }
      for (int i = 0; i < 400 && !*closed; ++i) std::this_thread::sleep_for(5ms);
      EXPECT_TRUE(*closed);
    }
  }
}

// A large upload whose origin goes away while the client's next bytes are
// late: the failure is reported at once, without waiting for the client,
// and the body is closed once its read returns.
TEST_F(TLSFixture, AnOriginGoneMidUploadIsReportedWhileTheClientIsSlow) {
  class StalledBody : public Body {
   public:
    StalledBody(std::shared_future<void> go, std::shared_ptr<std::atomic<bool>> closed)
        : go_(std::move(go)), closed_(std::move(closed)) {}
    base::Result<size_t> read(char* buf, size_t n) override {
      if (given_ >= (6u << 20)) {
        go_.wait();
        return base::fail("client went away");
      }
      n = std::min(n, (6u << 20) - given_);
      std::memset(buf, 'u', n);
      given_ += n;
      return n;
    }
    void close() override { *closed_ = true; }

   private:
    std::shared_future<void> go_;
    std::shared_ptr<std::atomic<bool>> closed_;
    size_t given_ = 0;
  };
  CtxGuard ctx{serverFor("127.0.0.1")};
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    TestServer srv([](TestConn& c) {
      size_t got = 0;
      while (got < (1u << 20)) {
        std::string s = c.readSome();
        if (s.empty()) return;
        got += s.size();
      }
      c.resetOnClose();
    }, tls ? ctx.c : nullptr);
    std::promise<void> release;
    auto closed = std::make_shared<std::atomic<bool>>(false);
    Request r = get(std::string(tls ? "https" : "http") + "://" + srv.addr() + "/upload");
    r.method = "PUT";
    r.body = std::make_unique<StalledBody>(release.get_future().share(), closed);
    r.contentLength = 10 << 20;
    auto t = tls ? trusting() : transport();
    auto answer = std::async(std::launch::async, [&] { return t->roundTrip(std::move(r)); });
    const bool answered = answer.wait_for(10s) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(answered);
    // The writer and the reader of the answer both see the reset; the
    // answer names whichever saw it first.
    EXPECT_FALSE(answer.get());
    for (int i = 0; i < 400 && !*closed; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(*closed);
  }
}

TEST_F(TLSFixture, VerifiesAgainstTheGivenRootsAndChecksTheName) {
  CtxGuard local{serverFor("localhost")};
  CtxGuard ip{serverFor("127.0.0.1")};
  CtxGuard other{serverFor("other.test")};
  TestServer localSrv(echo, local.c), ipSrv(echo, ip.c), otherSrv(echo, other.c);
  TestServer notTLS([](TestConn& c) {
    c.write("HTTP/1.0 400 Bad Request\r\n\r\n");
    c.waitClosed();
  });

  auto ok = trusting()->roundTrip(get("https://localhost:" + std::to_string(localSrv.port()) + "/a"));
  ASSERT_OK(ok);
  EXPECT_EQ(lines(readAll(*ok->body).value())["line"], "GET /a");
  auto okIP = trusting()->roundTrip(get("https://" + ipSrv.addr() + "/"));
  ASSERT_OK(okIP);

  struct Case {
    std::shared_ptr<Transport> t;
    std::string url, want;
  };
  std::vector<Case> cases = {
      {transport(), "https://localhost:" + std::to_string(localSrv.port()) + "/",
       "tls: failed to verify certificate: x509: certificate signed by unknown authority"},
      {trusting(), "https://localhost:" + std::to_string(otherSrv.port()) + "/",
       "tls: failed to verify certificate: x509: certificate is valid for other.test, not localhost"},
      {trusting(), "https://" + localSrv.addr() + "/",
       "tls: failed to verify certificate: x509: cannot validate certificate for 127.0.0.1 because it doesn't "
       "contain any IP SANs"},
      {trusting(), "https://" + notTLS.addr() + "/", "tls: first record does not look like a TLS handshake"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = c.t->roundTrip(get(c.url));
    ASSERT_FALSE(r);
    EXPECT_THAT(r, HasError(c.want));
  }
}

TEST_F(TLSFixture, SystemRootsFollowTheEnvironment) {
  std::string file = *dir_ + "/roots.pem";
  FILE* f = std::fopen(file.c_str(), "w");
  std::fputs(ca_->CertPEM().c_str(), f);
  std::fclose(f);
  const char* old = std::getenv("SSL_CERT_FILE");
  std::string saved = old ? old : "";
  setenv("SSL_CERT_FILE", file.c_str(), 1);
  auto t = transport();
  if (old) setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
  CtxGuard local{serverFor("localhost")};
  TestServer srv(echo, local.c);
  auto r = t->roundTrip(get("https://localhost:" + std::to_string(srv.port()) + "/"));
  ASSERT_OK(r);
  EXPECT_EQ(r->statusCode, 200);
}

// Answers each request with whether its connection resumed a session.
void resumeReporter(TestConn& c) {
  if (!c.readRequest()) return;
  c.respond(200, c.resumed() ? "resumed" : "new");
}

TEST_F(TLSFixture, ResumesSessionsOfTheSameOriginAndNameOnly) {
  for (int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version);
    CtxGuard ip{serverFor("127.0.0.1")};
    SSL_CTX_set_max_proto_version(ip.c, version);
    TestServer srv(resumeReporter, ip.c);
    auto t = trusting();
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
      auto r = t->roundTrip(get("https://" + srv.addr() + "/"));
      ASSERT_OK(r);
      seen.push_back(readAll(*r->body).value());
    }
    // Each request still has a connection of its own.
    EXPECT_EQ(srv.accepted(), 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"new", "resumed", "resumed"}));
    // The same server under another name: its session is not offered, so
    // the certificate is checked against that name, and fails.
    auto other = t->roundTrip(get("https://localhost:" + std::to_string(srv.port()) + "/"));
    ASSERT_FALSE(other);
    EXPECT_THAT(other, HasError(::testing::StartsWith("tls: failed to verify certificate: x509: ")));
    // Another transport trusts other roots and has sessions of its own.
    auto fresh = transport(TransportOptions{.systemRoots = true, .extraRoots = {ca_->CertPEM()}})
                     ->roundTrip(get("https://" + srv.addr() + "/"));
    ASSERT_OK(fresh);
    EXPECT_THAT(readAll(*fresh->body), IsOkAnd("new"));
  }
}

TEST(SessionCache, KeepsAFewSessionsForAFewKeys) {
  auto session = [](int version) {
    SSL_SESSION* s = SSL_SESSION_new();
    SSL_SESSION_set_protocol_version(s, version);
    const unsigned char key[32] = {1};
    SSL_SESSION_set1_master_key(s, key, sizeof key);
    SSL_SESSION_set1_id(s, key, 16);
    SSL_SESSION_set_time(s, time(nullptr));
    SSL_SESSION_set_timeout(s, 300);
    return s;
  };
  SessionCache cache(2, 2);
  // TLS 1.3 tickets go once each, newest first; the oldest beyond two is
  // dropped.
  SSL_SESSION* t1 = session(TLS1_3_VERSION);
  SSL_SESSION* t2 = session(TLS1_3_VERSION);
  SSL_SESSION* t3 = session(TLS1_3_VERSION);
  cache.put("a", t1);
  cache.put("a", t2);
  cache.put("a", t3);
  SSL_SESSION* got = cache.take("a");
  EXPECT_EQ(got, t3);
  SSL_SESSION_free(got);
  got = cache.take("a");
  EXPECT_EQ(got, t2);
  SSL_SESSION_free(got);
  EXPECT_EQ(cache.take("a"), nullptr);
  // A TLS 1.2 session is offered again and again; an expired one never.
  SSL_SESSION* s12 = session(TLS1_2_VERSION);
  cache.put("b", s12);
  for (int i = 0; i < 2; ++i) {
    got = cache.take("b");
    EXPECT_EQ(got, s12);
    SSL_SESSION_free(got);
  }
  SSL_SESSION* old = session(TLS1_2_VERSION);
  SSL_SESSION_set_time(old, time(nullptr) - 600);
  cache.put("c", old);
  EXPECT_EQ(cache.take("c"), nullptr);
  // Keys beyond two: the one used least recently goes.
  cache.put("c", session(TLS1_2_VERSION));
  cache.put("d", session(TLS1_2_VERSION));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.take("b"), nullptr);
}

// Every trace point as "name" or "name:detail", in the order they fired.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard l(mu);
    events.push_back(std::move(e));
  }
  std::shared_ptr<const ClientTrace> trace() {
    auto t = std::make_shared<ClientTrace>();
    t->getConn = [this] { add("getConn"); };
    t->dnsStart = [this](const std::string& h) { add("dnsStart:" + h); };
    t->dnsDone = [this](const std::string& e) { add("dnsDone:" + e); };
    t->connectStart = [this](const std::string&) { add("connectStart"); };
    t->connectDone = [this](const std::string& a, const std::string& e) { add(e.empty() ? "connectDone:" + a : "connectFailed"); };
    t->tlsHandshakeStart = [this] { add("tlsStart"); };
    t->tlsHandshakeDone = [this](const std::string& e) { add("tlsDone:" + e); };
    t->gotConn = [this](const std::string& ip) { add("gotConn:" + ip); };
    t->wroteRequest = [this](const std::string& e) { add("wrote:" + e); };
    t->gotFirstResponseByte = [this] { add("firstByte"); };
    return t;
  }
};

TEST_F(TLSFixture, TracePointsComeInOrder) {
  CtxGuard local{serverFor("localhost")};
  TestServer srv(echo, local.c);
  Recorder rec;
  Request r = get("https://localhost:" + std::to_string(srv.port()) + "/");
  r.trace = rec.trace();
  auto resp = trusting()->roundTrip(std::move(r));
  ASSERT_OK(resp);
  ASSERT_TRUE(readAll(*resp->body));
  // "localhost" may resolve to ::1 first, where nobody listens: a failed
  // attempt then comes before the one that works.
  std::vector<std::string> got;
  for (const auto& e : rec.events) {
    if (e != "connectStart" && e != "connectFailed") got.push_back(e);
  }
  std::string port = std::to_string(srv.port());
  std::vector<std::string> want = {"getConn",  "dnsStart:localhost",           "dnsDone:", "connectDone:127.0.0.1:" + port,
                                   "tlsStart", "tlsDone:",  "gotConn:127.0.0.1", "wrote:", "firstByte"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(rec.events[3], "connectStart");

  // An IP literal needs no lookup; plain HTTP has no handshake.
  TestServer plain(echo);
  Recorder rec2;
  Request p = get("http://" + plain.addr() + "/");
  p.trace = rec2.trace();
  auto presp = trusting()->roundTrip(std::move(p));
  ASSERT_TRUE(presp);
  EXPECT_EQ(rec2.events, (std::vector<std::string>{"getConn", "connectStart", "connectDone:" + plain.addr(),
                                                   "gotConn:127.0.0.1", "wrote:", "firstByte"}));
}

// Redirects: each path segment after /r/ is the status of one hop; the
// last hop echoes what it got.
void redirector(TestConn& c) {
  auto req = c.readRequest();
  if (!req) return;
  std::string target(req->target());
  if (target.rfind("/loop/", 0) == 0) {
    int n = std::stoi(target.substr(6));
    c.respond(302, "", {{"Location", "/loop/" + std::to_string(n + 1)}});
    return;
  }
  std::string rest = target.substr(3);
  if (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string code = rest.substr(0, slash);
    std::string next = slash == std::string::npos ? "" : rest.substr(slash + 1);
    c.respond(static_cast<unsigned>(std::stoi(code)), "moved", {{"Location", "/r/" + next}});
    return;
  }
  auto cl = req->find("Content-Length");
  c.respond(200, std::string(req->method_string()) + " " + (cl == req->end() ? "-" : std::string(cl->value())) + " " +
                     req->body());
}

TEST(Client, RedirectsChangeTheMethodAsBrowsersDo) {
  TestServer srv(redirector);
  Client client(ClientOptions{.transport = transport()});
  struct Case {
    std::string method, path, want;
  };
  std::vector<Case> cases = {
      {"POST", "/r/302/", "GET - "},
      {"POST", "/r/303/", "GET - "},
      {"PUT", "/r/301/", "GET - "},
      {"DELETE", "/r/302/", "GET - "},
      {"POST", "/r/307/308/", "POST 4 data"},
      {"GET", "/r/301/302/303/307/308/", "GET - "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Request r = get("http://" + srv.addr() + c.path);
    r.method = c.method;
    if (c.method != "GET") setBody(r, "data");
    auto resp = client.send(std::move(r));
    ASSERT_OK(resp);
    EXPECT_EQ(resp->statusCode, 200);
    EXPECT_EQ(resp->requestURL.path, "/r/");
    EXPECT_THAT(readAll(*resp->body), IsOkAnd(c.want));
  }
  // HEAD stays HEAD.
  Request head = get("http://" + srv.addr() + "/r/301/");
  head.method = "HEAD";
  auto h = client.send(std::move(head));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->requestMethod, "HEAD");
  // A body that cannot be sent again stops the chain at the 307.
  Request once = get("http://" + srv.addr() + "/r/307/");
  once.method = "POST";
  once.body = stringBody("data");
  once.contentLength = 4;
  auto stopped = client.send(std::move(once));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->statusCode, 307);
}

TEST(Client, StopsAfterTenRedirects) {
  TestServer srv(redirector);
  Client client(ClientOptions{.transport = transport()});
  auto r = client.send(get("http://" + srv.addr() + "/loop/0"));
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("Get \"/loop/10\": stopped after 10 redirects"));
  EXPECT_EQ(srv.accepted(), 10);
}

TEST(Client, CredentialsStayWithTheFirstHost) {
  std::mutex mu;
  std::vector<std::string> seen;
  uint16_t port = 0;
  TestServer srv([&](TestConn& c) {
    auto req = c.readRequest();
    if (!req) return;
    std::string target(req->target());
    auto val = [&](const char* n) {
      auto it = req->find(n);
      return it == req->end() ? std::string("-") : std::string(it->value());
    };
    {
      std::lock_guard l(mu);
      seen.push_back(target + " auth=" + val("Authorization") + " cookie=" + val("Cookie") + " keep=" + val("X-Keep") +
                     " ref=" + val("Referer"));
    }
    std::string p = std::to_string(port);
    if (target == "/1") c.respond(302, "", {{"Location", "/2"}});
    else if (target == "/2") c.respond(302, "", {{"Location", "http://localhost:" + p + "/3"}});
    else if (target == "/3") c.respond(307, "", {{"Location", "http://127.0.0.1:" + p + "/4"}});
    else c.respond(200, "done");
  });
  port = srv.port();
  Client client(ClientOptions{.transport = transport()});
  Request r = get("http://" + srv.addr() + "/1");
  r.header.add("Authorization", "Bearer secret");
  r.header.add("Cookie", "a=1");
  r.header.add("X-Keep", "k");
  auto resp = client.send(std::move(r));
  ASSERT_OK(resp);
  std::string p = std::to_string(port);
  std::vector<std::string> want = {
      "/1 auth=Bearer secret cookie=a=1 keep=k ref=-",
      "/2 auth=Bearer secret cookie=a=1 keep=k ref=http://127.0.0.1:" + p + "/1",
      "/3 auth=- cookie=- keep=k ref=http://127.0.0.1:" + p + "/2",
      // Back on the first host, the credentials stay dropped.
      "/4 auth=- cookie=- keep=k ref=http://localhost:" + p + "/3",
  };
  EXPECT_EQ(seen, want);
}

TEST(Client, UserinfoBecomesBasicAuthorization) {
  TestServer srv(echo);
  Client client(ClientOptions{.transport = transport()});
  auto r = client.send(get("http://Aladdin:open%20sesame@" + srv.addr() + "/"));
  ASSERT_OK(r);
  EXPECT_EQ(lines(readAll(*r->body).value())["Authorization"], "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(Client, ErrorsNameTheRequestAndTheTimeLimit) {
  TestServer silent([](TestConn& c) { c.waitClosed(); });
  Client limited(ClientOptions{.transport = transport(), .timeout = 300ms});
  auto r = limited.send(get("http://" + silent.addr() + "/"));
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("Get \"http://" + silent.addr() +
                          "/\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)"));

  // A stop request ends an exchange that would otherwise wait for ever.
  Client plain(ClientOptions{.transport = transport()});
  std::stop_source stop;
  Request waiting = get("http://" + silent.addr() + "/wait");
  waiting.stop = stop.get_token();
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto canceled = plain.send(std::move(waiting));
  stopper.join();
  ASSERT_FALSE(canceled);
  EXPECT_THAT(canceled, HasError("Get \"http://" + silent.addr() + "/wait\": context canceled"));

  Request post = get("http://user:pw@127.0.0.1:1/x");
  post.method = "POST";
  auto refused = plain.send(std::move(post));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused,
              HasError("Post \"http://user:***@127.0.0.1:1/x\": dial tcp 127.0.0.1:1: connect: connection refused"));
}

}  // namespace
}  // namespace pelwin::engine
