// The HTTP/1.1 client: one fresh connection per request (direct, or through
// an HTTP proxy with CONNECT for https), servers verified against the
// system's roots and any extra roots, the request body streamed up while
// the response streams down, and every step reported through ClientTrace.
// It adds no header of its own (no User-Agent, no Accept-Encoding) and
// never decodes a body, so what passes through it reaches the other side
// as it was written.
//
// Two layers, as in Go's net/http: Transport sends one request and returns
// the response head with its body still on the wire; Client follows
// redirects the way Go's http.Client does and wraps errors the way its
// url.Error does ("Get \"http://h/\": dial tcp ...").
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "base/error.h"
#include "base/header.h"
#include "base/url.h"
#include "engine/conn.h"
#include "engine/trace.h"

namespace pelwin::engine {

// A body read once from its start to its end. A request body is always
// closed by the transport, also when the request fails.
class Body {
 public:
  virtual ~Body() = default;
  // Up to `n` bytes into `buf`; 0 means the end of the body.
  virtual base::Result<size_t> read(char* buf, size_t n) = 0;
  // Ends the body; later reads fail. Safe to call more than once.
  virtual void close() = 0;
  // The body of a 101 response is the upgraded connection itself and can be
  // written to; any other body refuses.
  virtual base::Result<void> write(std::string_view) { return base::fail("body is not writable"); }
  // Ends the sending side of an upgraded connection.
  virtual void closeWrite() {}
  // True when all that is left of the body is already in memory, so that
  // reading it to its end never waits.
  virtual bool buffered() const { return false; }
  // Ends the body because whoever it was streaming to can take no more;
  // `cause` says why. Safe to call instead of close().
  virtual void abort(const base::Error& cause) {
    (void)cause;
    close();
  }
  // Makes a read in progress on another thread, and every later read, fail
  // with `cause`; the body still has to be closed. Any thread. A body
  // whose reads never wait needs nothing of this.
  virtual void interrupt(const base::Error& cause) { (void)cause; }
  // Moves up to `max` bytes of the body straight from the connection it
  // comes from to `dst` inside the kernel (see Conn::spliceTo), for a body
  // whose bytes nobody on the way needs to see; none where that cannot be
  // done now, and the caller reads and writes instead. An error at the
  // destination is the destination's: the body has not failed.
  virtual std::optional<Spliced> spliceTo(Conn& dst, size_t max) {
    (void)dst;
    (void)max;
    return std::nullopt;
  }
};

// A body over bytes held in memory.
std::unique_ptr<Body> stringBody(std::string data);

// "Basic " and the base64 of "user:pass", for Authorization and
// Proxy-Authorization.
std::string basicAuth(std::string_view user, std::string_view pass);

// Reads `body` to its end (at most `limit` bytes when one is given).
base::Result<std::string> readAll(Body& body, std::optional<size_t> limit = std::nullopt);

struct Request {
  std::string method = "GET";
  base::Url url;
  // The Host header; url.host when empty.
  std::string host;
  // Sent as given, in order. Host, Content-Length, Transfer-Encoding and
  // Trailer are not taken from here: the framing follows `contentLength`.
  base::Header header;
  std::unique_ptr<Body> body;
  // With a body: its length in bytes, or -1 when unknown (sent chunked).
  // Without one, POST, PUT and PATCH still get "Content-Length: 0".
  int64_t contentLength = 0;
  // A fresh copy of the body, for a redirect that must send it again.
  std::function<base::Result<std::unique_ptr<Body>>()> getBody;
  std::shared_ptr<const ClientTrace> trace;
  // Asks the server to close the connection after its answer
  // ("Connection: close" is sent unless the header already says so).
  bool close = false;
  // Set by the proxy server on the requests it receives: the client's
  // protocol ("HTTP/1.1") and address ("ip:port").
  std::string proto;
  std::string remoteAddr;
  // Ends the whole exchange, body reads included.
  std::optional<Clock::time_point> deadline;
  std::stop_token stop;
  // The client connection a proxied request came from: when that client
  // goes away, the exchange ends (see DialOptions::watch).
  std::shared_ptr<Conn> client;
};

// Sets the request's body, length and getBody to `data` (no body when it is
// empty).
void setBody(Request& req, std::string data);

struct Response {
  int statusCode = 0;
  std::string status;  // "200 OK"
  std::string proto;   // "HTTP/1.1"
  int protoMajor = 1;
  int protoMinor = 1;
  // As received, except Transfer-Encoding, which moves to its own field
  // (and a Content-Length beside chunked coding, which is dropped).
  base::Header header;
  std::vector<std::string> transferEncoding;
  // -1 when unknown; for HEAD the announced length.
  int64_t contentLength = -1;
  bool close = false;
  // Never null. For a 101 response the upgraded connection, bytes already
  // received behind the head first.
  std::unique_ptr<Body> body;
  // The request this answers (the last one of a redirect chain).
  std::string requestMethod;
  base::Url requestURL;
};

struct TransportOptions {
  bool systemRoots = true;
  std::vector<std::string> extraRoots;  // PEM
  // Every request through this HTTP proxy; none means direct connections,
  // whatever the environment says.
  std::optional<base::Url> proxy;
};

class Transport {
 public:
  static base::Result<std::shared_ptr<Transport>> create(TransportOptions opts);

  // Sends one request on a new connection and returns once the response
  // head has arrived (interim 1xx responses other than 101 are skipped).
  // An https connection resumes a TLS session the same origin offered
  // before, when it has one.
  // The connection closes when the body is closed (or destroyed); a body
  // that failed closes it at once. Errors read like Go's transport ("dial
  // tcp ...", "tls: failed to verify certificate: ...", "EOF").
  base::Result<Response> roundTrip(Request req) const;

 private:
  Transport() = default;
  // A new connection for `req`, through the proxy when there is one, with
  // TLS set up for https.
  base::Result<std::shared_ptr<Conn>> dial(const Request& req) const;

  TransportOptions opts_;
  std::shared_ptr<SSL_CTX> tls_;
  // The sessions of the origins this transport spoke to, verified against
  // its own roots: never shared with another transport.
  std::shared_ptr<SessionCache> sessions_;
};

struct ClientOptions {
  std::shared_ptr<Transport> transport;
  // A limit for the whole exchange, body included; zero means none.
  std::chrono::nanoseconds timeout{0};
};

class Client {
 public:
  explicit Client(ClientOptions opts) : opts_(std::move(opts)) {}

  // Sends `req` and follows redirects: at most 10; 301, 302 and 303 turn
  // into GET without a body (HEAD stays HEAD), 307 and 308 keep the method
  // and send the body again through getBody. Every request of the chain
  // carries the first one's headers, except that Authorization,
  // Www-Authenticate, Cookie and Cookie2 are dropped for good once the
  // chain leaves the first host and its subdomains. Errors read
  // "Method \"url\": cause".
  base::Result<Response> send(Request req) const;

  const std::shared_ptr<Transport>& transport() const { return opts_.transport; }

 private:
  ClientOptions opts_;
};

}  // namespace pelwin::engine
