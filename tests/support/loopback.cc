#include "support/loopback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace pelwin::testing {
namespace {

// The programs end with _exit, so OpenSSL never tears itself down under an
// upload still finishing on its detached writer thread. A test program ends
// by returning from main: without this, OpenSSL's exit handler would free
// its locks while such a thread still takes them. The first initialisation
// decides, hence a static one.
[[maybe_unused]] const bool kOpenSSLStaysAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

const TestRequest::Field* TestRequest::find(std::string_view name) const {
  for (const Field& f : fields) {
    if (sameName(f.name, name)) return &f;
  }
  return nullptr;
}

std::string TestRequest::operator[](std::string_view name) const {
  const Field* f = find(name);
  return f ? f->text : "";
}

struct TestConn::Impl {
  Impl(tcp::socket s, net::ssl::context* ctx) : sock(std::move(s)) {
    if (ctx != nullptr) tls.emplace(sock, *ctx);
  }
  // Calls `f` with the stream the connection speaks: the TLS stream or the
  // socket.
  template <class F>
  void with(F f) {
    if (tls) f(*tls);
    else f(sock);
  }
  tcp::socket sock;
  std::optional<net::ssl::stream<tcp::socket&>> tls;
  beast::flat_buffer buf;
};

TestConn::TestConn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestConn::~TestConn() = default;

bool TestConn::resumed() const { return impl_->tls && SSL_session_reused(impl_->tls->native_handle()) == 1; }

bool TestConn::handshake() {
  if (!impl_->tls) return true;
  boost::system::error_code ec;
  impl_->tls->handshake(net::ssl::stream_base::server, ec);
  return !ec;
}

std::optional<TestRequest> TestConn::readRequest(uint64_t bodyLimit) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(bodyLimit);
  boost::system::error_code ec;
  impl_->with([&](auto& s) { http::read(s, impl_->buf, parser, ec); });
  if (ec) return std::nullopt;
  auto msg = parser.release();
  TestRequest r;
  r.method = std::string(msg.method_string());
  r.path = std::string(msg.target());
  for (const auto& f : msg) r.fields.push_back({std::string(f.name_string()), std::string(f.value())});
  r.content = std::move(msg.body());
  r.keepAlive = msg.keep_alive();
  return r;
}

bool TestConn::write(std::string_view raw) {
  boost::system::error_code ec;
  impl_->with([&](auto& s) { net::write(s, net::buffer(raw.data(), raw.size()), ec); });
  return !ec;
}

void TestConn::respond(unsigned status, std::string body, const std::vector<std::pair<std::string, std::string>>& headers) {
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  for (const auto& [k, v] : headers) res.insert(k, v);
  res.body() = std::move(body);
  res.prepare_payload();
  boost::system::error_code ec;
  impl_->with([&](auto& s) { http::write(s, res, ec); });
}

std::string TestConn::readSome() {
  if (impl_->buf.size() > 0) {
    std::string out = beast::buffers_to_string(impl_->buf.data());
    impl_->buf.consume(impl_->buf.size());
    return out;
  }
  char tmp[4096];
  boost::system::error_code ec;
  size_t n = 0;
  impl_->with([&](auto& s) { n = s.read_some(net::buffer(tmp), ec); });
  return std::string(tmp, n);
}

bool TestConn::waitClosed() {
  char tmp[4096];
  for (;;) {
    boost::system::error_code ec;
    impl_->with([&](auto& s) { s.read_some(net::buffer(tmp), ec); });
    if (ec) return true;
  }
}

void TestConn::serveWebSocketEcho() {
  impl_->with([](auto& stream) {
    websocket::stream<std::remove_reference_t<decltype(stream)>&> ws(stream);
    boost::system::error_code ec;
    ws.accept(ec);
    if (ec) return;
    for (;;) {
      beast::flat_buffer b;
      ws.read(b, ec);
      if (ec) return;
      ws.text(true);
      ws.write(net::buffer("echo: " + beast::buffers_to_string(b.data())), ec);
      if (ec) return;
    }
  });
}

int TestConn::fd() const { return impl_->sock.native_handle(); }

void TestConn::resetOnClose() {
  linger l{1, 0};
  ::setsockopt(fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

struct TestServer::Impl {
  explicit Impl(Handler h) : handler(std::move(h)), acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {}

  void acceptLoop() {
    while (!stopping) {
      boost::system::error_code ec;
      tcp::socket s(ioc);
      acceptor.accept(s, ec);
      if (ec || stopping) return;
      ++accepted;
      std::lock_guard l(mu);
      int fd = s.native_handle();
      fds.push_back(fd);
      threads.emplace_back([this, fd, s = std::move(s)]() mutable {
        TestConn c(std::make_unique<TestConn::Impl>(std::move(s), ctx.get()));
        if (c.handshake()) handler(c);
        // Forgotten before the socket closes, so that the destructor never
        // shuts down a number the system has handed out again.
        std::lock_guard l(mu);
        std::erase(fds, fd);
      });
    }
  }

  Handler handler;
  net::io_context ioc;
  tcp::acceptor acceptor;
  std::unique_ptr<net::ssl::context> ctx;
  std::thread thread;
  std::mutex mu;
  std::vector<std::thread> threads;
  std::vector<int> fds;
  std::atomic<bool> stopping{false};
  std::atomic<int> accepted{0};
};

TestServer::TestServer(Handler handler, SSL_CTX* tls) : impl_(std::make_unique<Impl>(std::move(handler))) {
  if (tls != nullptr) {
    SSL_CTX_up_ref(tls);
    impl_->ctx = std::make_unique<net::ssl::context>(tls);
  }
  impl_->thread = std::thread([im = impl_.get()] { im->acceptLoop(); });
}

TestServer::~TestServer() {
  impl_->stopping = true;
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard l(impl_->mu);
    for (int fd : impl_->fds) ::shutdown(fd, SHUT_RDWR);
    threads.swap(impl_->threads);
  }
  for (auto& t : threads) t.join();
}

uint16_t TestServer::port() const { return impl_->acceptor.local_endpoint().port(); }
int TestServer::accepted() const { return impl_->accepted.load(); }

RawClient::RawClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  timeval tv{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

RawClient::~RawClient() { close(); }

void RawClient::close(bool reset) {
  if (fd_ < 0) return;
  if (reset) {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ::close(fd_);
  fd_ = -1;
}

bool RawClient::send(std::string_view d) {
  while (!d.empty()) {
    ssize_t n = ::send(fd_, d.data(), d.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    d.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string RawClient::until(std::string_view needle) {
  while (buf_.find(needle) == std::string::npos) {
    if (!fill()) break;
  }
  size_t at = buf_.find(needle);
  size_t n = at == std::string::npos ? buf_.size() : at + needle.size();
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

std::string RawClient::rest(bool* closed) {
  bool eof = false;
  while (!eof) eof = !fill(&eof) || eof;
  if (closed) *closed = eof_;
  std::string out;
  out.swap(buf_);
  return out;
}

void RawClient::shutWrite() { ::shutdown(fd_, SHUT_WR); }

std::string RawClient::take() {
  std::string out;
  out.swap(buf_);
  return out;
}

bool RawClient::fill(bool* eof) {
  char tmp[65536];
  ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  if (n == 0) {
    eof_ = true;
    if (eof) *eof = true;
    return false;
  }
  if (n < 0) return false;
  buf_.append(tmp, static_cast<size_t>(n));
  return true;
}

WebSocketResult webSocketThrough(uint16_t proxyPort, const std::string& origin, const std::string& path,
                                 const std::string& caFile, const std::vector<std::string>& messages,
                                 const std::function<void()>& upgraded) {
  WebSocketResult out;
  try {
    net::io_context ioc;
    tcp::socket s(ioc);
    s.connect({net::ip::make_address("127.0.0.1"), proxyPort});
    auto talk = [&](auto& ws, const std::string& target) {
      ws.handshake(origin, target);
      if (upgraded) upgraded();
      for (const std::string& m : messages) {
        ws.write(net::buffer(m));
        beast::flat_buffer b;
        ws.read(b);
        out.answers.push_back(beast::buffers_to_string(b.data()));
      }
      ws.close(websocket::close_code::normal);
    };
    if (caFile.empty()) {
      websocket::stream<tcp::socket&> ws(s);
      talk(ws, "http://" + origin + path);
      return out;
    }
    std::string connect = "CONNECT " + origin + " HTTP/1.1\r\nHost: " + origin + "\r\n\r\n";
    net::write(s, net::buffer(connect));
    beast::flat_buffer head;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);
    http::read_header(s, head, parser);
    if (parser.get().result_int() != 200) {
      out.error = "CONNECT answered " + std::to_string(parser.get().result_int());
      return out;
    }
    net::ssl::context ctx(net::ssl::context::tls_client);
    ctx.load_verify_file(caFile);
    ctx.set_verify_mode(net::ssl::verify_peer);
    net::ssl::stream<tcp::socket&> tls(s, ctx);
    tls.handshake(net::ssl::stream_base::client);
    websocket::stream<net::ssl::stream<tcp::socket&>&> ws(tls);
    talk(ws, path);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

std::string tempDir(const char* name) {
  std::string tmpl = std::string("/tmp/pelwin-") + name + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return ::mkdtemp(buf.data());
}

}  // namespace pelwin::testing
