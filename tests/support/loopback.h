// Loopback servers for tests: a TCP listener on 127.0.0.1 that hands each
// accepted connection, plain or TLS, to a handler on its own thread. Built
// on Asio's own socket and TLS stream, so the client under test talks to an
// implementation that shares none of its code.
#pragma once

#include <sys/socket.h>

#include <cstdlib>

#include <atomic>
#include <functional>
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
#include <openssl/ssl.h>

namespace pelwin::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

class TestConn {
 public:
  TestConn(tcp::socket s, net::ssl::context* ctx) : sock_(std::move(s)) {
    if (ctx != nullptr) tls_.emplace(sock_, *ctx);
  }

  bool handshake() {
    if (!tls_) return true;
    boost::system::error_code ec;
    tls_->handshake(net::ssl::stream_base::server, ec);
    return !ec;
  }

  // The next request, or none when the client went away or sent garbage.
  // Bodies beyond `bodyLimit` bytes count as garbage.
  std::optional<http::request<http::string_body>> readRequest(uint64_t bodyLimit = 1 << 20) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(bodyLimit);
    boost::system::error_code ec;
    with([&](auto& s) { http::read(s, buf_, parser, ec); });
    if (ec) return std::nullopt;
    return parser.release();
  }

  void write(std::string_view raw) {
    boost::system::error_code ec;
    with([&](auto& s) { net::write(s, net::buffer(raw.data(), raw.size()), ec); });
  }

  void respond(unsigned status, std::string body, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    for (const auto& [k, v] : headers) res.insert(k, v);
    res.body() = std::move(body);
    res.prepare_payload();
    boost::system::error_code ec;
    with([&](auto& s) { http::write(s, res, ec); });
  }

  // Bytes the parser read beyond the last request, then what the socket has.
  std::string readSome() {
    if (buf_.size() > 0) {
      std::string out = beast::buffers_to_string(buf_.data());
      buf_.consume(buf_.size());
      return out;
    }
    char tmp[4096];
    boost::system::error_code ec;
    size_t n = 0;
    with([&](auto& s) { n = s.read_some(net::buffer(tmp), ec); });
    return std::string(tmp, n);
  }

  // Waits until the client closes its side; true when it did.
  bool waitClosed() {
    char tmp[4096];
    for (;;) {
      boost::system::error_code ec;
      with([&](auto& s) { s.read_some(net::buffer(tmp), ec); });
      if (ec) return true;
    }
  }

  tcp::socket& socket() { return sock_; }

  // Calls `f` with the stream the connection speaks: the TLS stream or the
  // socket.
  template <class F>
  void with(F f) {
    if (tls_) f(*tls_);
    else f(sock_);
  }

 private:

  tcp::socket sock_;
  std::optional<net::ssl::stream<tcp::socket&>> tls_;
  beast::flat_buffer buf_;
};

class TestServer {
 public:
  using Handler = std::function<void(TestConn&)>;

  // `tls` is borrowed: the server takes a reference of its own.
  explicit TestServer(Handler handler, SSL_CTX* tls = nullptr)
      : handler_(std::move(handler)), acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    if (tls != nullptr) {
      SSL_CTX_up_ref(tls);
      ctx_ = std::make_unique<net::ssl::context>(tls);
    }
    thread_ = std::thread([this] { acceptLoop(); });
  }

  ~TestServer() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard l(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string addr(const std::string& host = "127.0.0.1") const { return host + ":" + std::to_string(port()); }
  int accepted() const { return accepted_.load(); }

 private:
  void acceptLoop() {
    while (!stopping_) {
      boost::system::error_code ec;
      tcp::socket s(ioc_);
      acceptor_.accept(s, ec);
      if (ec || stopping_) return;
      ++accepted_;
      std::lock_guard l(mu_);
      int fd = s.native_handle();
      fds_.push_back(fd);
      threads_.emplace_back([this, fd, s = std::move(s)]() mutable {
        TestConn c(std::move(s), ctx_.get());
        if (c.handshake()) handler_(c);
        // Forgotten before the socket closes, so that the destructor never
        // shuts down a number the system has handed out again.
        std::lock_guard l(mu_);
        std::erase(fds_, fd);
      });
    }
  }

  Handler handler_;
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::unique_ptr<net::ssl::context> ctx_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
  std::vector<int> fds_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
};

inline std::string tempDir(const char* name) {
  std::string tmpl = std::string("/tmp/pelwin-") + name + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return ::mkdtemp(buf.data());
}

}  // namespace pelwin::testing
