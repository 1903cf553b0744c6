// Loopback peers for tests: a TCP listener on 127.0.0.1 that hands each
// accepted connection, plain or TLS, to a handler on its own thread, a raw
// client socket, and a WebSocket client. The servers are built on Asio's own
// socket and TLS stream, so the code under test talks to an implementation
// that shares none of its code. All of that lives in loopback.cc: this
// header stays light, so that the tests including it compile quickly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/types.h>

namespace pelwin::testing {

// A request as an origin read it.
struct TestRequest {
  struct Field {
    std::string name, text;
    const std::string& value() const { return text; }
  };
  std::string method;
  std::string path;  // the target as sent
  std::vector<Field> fields;
  std::string content;
  bool keepAlive = true;

  const std::string& target() const { return path; }
  const std::string& method_string() const { return method; }
  const std::string& body() const { return content; }
  bool keep_alive() const { return keepAlive; }
  // The first field of that name (compared without regard to case), or
  // end().
  const Field* find(std::string_view name) const;
  const Field* end() const { return nullptr; }
  // Its value, or empty.
  std::string operator[](std::string_view name) const;
};

class TestConn {
 public:
  struct Impl;
  explicit TestConn(std::unique_ptr<Impl> impl);
  ~TestConn();
  TestConn(const TestConn&) = delete;
  TestConn& operator=(const TestConn&) = delete;

  bool handshake();
  // The next request, or none when the client went away or sent garbage.
  // Bodies beyond `bodyLimit` bytes count as garbage.
  std::optional<TestRequest> readRequest(uint64_t bodyLimit = 1 << 20);
  // False once the client is gone.
  bool write(std::string_view raw);
  void respond(unsigned status, std::string body, const std::vector<std::pair<std::string, std::string>>& headers = {});
  // Bytes the parser read beyond the last request, then what the socket has.
  std::string readSome();
  // Waits until the client closes its side; true when it did.
  bool waitClosed();
  // Answers a WebSocket handshake and echoes every message as text, with
  // "echo: " in front, until the client closes.
  void serveWebSocketEcho();
  // The socket itself, for tests that take it over.
  int fd() const;
  // Whether the TLS handshake resumed a session the client offered.
  bool resumed() const;
  // Closes with a reset instead of an orderly end once the handler returns.
  void resetOnClose();

 private:
  std::unique_ptr<Impl> impl_;
};

class TestServer {
 public:
  using Handler = std::function<void(TestConn&)>;

  // `tls` is borrowed: the server takes a reference of its own.
  explicit TestServer(Handler handler, SSL_CTX* tls = nullptr);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  uint16_t port() const;
  std::string addr(const std::string& host = "127.0.0.1") const { return host + ":" + std::to_string(port()); }
  int accepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A client socket to 127.0.0.1 whose reads give up after ten seconds.
class RawClient {
 public:
  explicit RawClient(uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // Sends all of `d`; false when the connection would not take it.
  bool send(std::string_view d);
  // Reads until `needle` has arrived (or the end, or the time limit).
  std::string until(std::string_view needle);
  // Everything up to the end of the stream; `closed` tells whether it came.
  std::string rest(bool* closed = nullptr);
  void shutWrite();
  // What was read beyond the last `until`.
  std::string take();
  int fd() const { return fd_; }
  // Closes at once, with a reset when asked (unread data is then lost on
  // both sides).
  void close(bool reset = false);

 private:
  bool fill(bool* eof = nullptr);
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
  bool eof_ = false;
};

// What a WebSocket client got through a proxy: the answer to each message
// sent, and the first error, if any.
struct WebSocketResult {
  std::vector<std::string> answers;
  std::string error;
};

// A WebSocket client that talks to `origin` ("host:port") through the proxy
// on `proxyPort`: over plain HTTP with an absolute target, or, when `caFile`
// is given, inside a CONNECT tunnel with TLS that trusts only that file.
// After the handshake `upgraded` runs; then each message goes out and its
// answer comes back, and the connection is closed.
WebSocketResult webSocketThrough(uint16_t proxyPort, const std::string& origin, const std::string& path,
                                 const std::string& caFile, const std::vector<std::string>& messages,
                                 const std::function<void()>& upgraded = nullptr);

std::string tempDir(const char* name);

}  // namespace pelwin::testing
