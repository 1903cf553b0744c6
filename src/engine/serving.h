// What the sources of the proxy server share: one client
// connection and what is read from it, and the server's own state. The
// listener, request reading, response writing and tunnels each live in a
// source of their own; this header is theirs only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>

#include "engine/http1.h"
#include "engine/server.h"

namespace pelwin::engine {

// What one read of a relayed body brings at most.
inline constexpr size_t kRelayChunk = 64 << 10;
// ... and of a body that has shown itself large.
inline constexpr size_t kLargeRelayChunk = 1 << 20;

// One client connection: the socket (or the TLS session on it), the bytes
// read ahead of the parser, and the guard that keeps a 100 Continue from
// landing in the middle of a response head.
struct ClientIO {
  explicit ClientIO(std::shared_ptr<Conn> c) : conn(std::move(c)) {
    rs.conn = conn.get();
    // Beast reads no more than the buffer has room for.
    buffer.reserve(16 << 10);
  }
  std::shared_ptr<Conn> conn;
  ReadState rs;
  boost::beast::flat_buffer buffer;
  std::mutex writeMu;
  bool headWritten = false;
  std::vector<char> relay;  // made on first use, kept for the connection

  std::string takeBuffered();
};

// A request body and the parser reading it (see request.cc).
struct BodyState;

// Takes the body back after the response: true when the connection may
// carry the next request.
bool settle(BodyState& st);
// After settle: how the client's body broke off, when it did.
std::optional<base::Error> bodyFault(BodyState& st);

// A request head that could not be read: a raw reply for the client (empty
// when the connection just ends) and an error text for warnings.
struct ReadFailure {
  std::string reply;
  std::string text;
};

struct Incoming {
  Request req;
  std::shared_ptr<BodyState> body;
  std::string target;
  unsigned version = 11;
};

// "HTTP/1.1 <code> <status>[: detail]" with a plain-text body of the same
// line, closing the connection.
std::string errorReply(int code, std::string_view status, std::string_view detail);

// Reads the next request head; its time runs from its first byte and ends
// after `headTimeout`. Plain connections get Go's server checks and its
// error replies; inside a tunnel only what a client cannot see otherwise
// (a head too large or too slow) is answered, anything else ends the tunnel.
std::expected<Incoming, ReadFailure> readRequest(const std::shared_ptr<ClientIO>& io, bool tunnel,
                                                 std::chrono::nanoseconds headTimeout);

// Ends a connection after a reply without losing the reply.
void lingerClose(Conn& c);

enum ConnStateKind { kIdle, kActive, kHijacked };

// A client connection the server knows of, for shutdown and closeAll.
struct Tracked {
  std::shared_ptr<Conn> conn;
  std::atomic<int> state{kIdle};
  // The other end of a tunnel, while one is open.
  std::mutex mu;
  std::shared_ptr<Conn> peer;
};

struct ReqInfo {
  std::string method;
  unsigned version = 11;
  bool close = false;
};

struct ProxyServer::Impl : std::enable_shared_from_this<ProxyServer::Impl> {
  ProxyOptions opts;
  std::optional<base::Url> tunnelProxy;
  ConnectHook connectHook;
  std::vector<RequestHandler> handlers;
  std::atomic<int64_t> session{0};
  std::once_flag transportOnce;
  std::shared_ptr<Transport> transport;
  std::optional<base::Error> transportErr;

  std::mutex mu;
  std::condition_variable stateCv;
  std::shared_ptr<Listener> listener;
  std::string listenAddr;
  std::list<std::shared_ptr<Tracked>> tracked;
  std::atomic<bool> shutting{false};
  // Shared with the connection threads, which count themselves out only
  // after they let go of everything else: whoever waits for zero may then
  // tear down what they used.
  std::shared_ptr<std::atomic<size_t>> live = std::make_shared<std::atomic<size_t>>(0);

  ProxyCtx newCtx();
  void setState(Tracked& t, ConnStateKind s);
  base::Result<Response> defaultRoundTrip(Request req);

  void serveConn(std::shared_ptr<Tracked> t);
  bool handleRequest(const std::shared_ptr<ClientIO>& io, Incoming in, const std::string& tunnelHost, Tracked* tr);
  // Writes the response and streams its body; true when the connection may
  // carry the next request.
  bool writeResponse(const std::shared_ptr<ClientIO>& io, const ReqInfo& ri, Response& resp, bool tunnel,
                     Tracked* tr);
  void handleConnect(const std::shared_ptr<ClientIO>& io, Incoming in, Tracked* tr);
  void serveTunnel(const std::shared_ptr<ClientIO>& io, const std::string& host, const std::string& scheme);
  base::Result<std::unique_ptr<Conn>> dialTunnel(const std::string& target);
  bool isSelf(const base::Url& proxy);
};

}  // namespace pelwin::engine
