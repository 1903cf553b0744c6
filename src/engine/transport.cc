#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <openssl/evp.h>

#include "base/quote.h"
#include "base/strings.h"
#include "engine/client.h"
#include "engine/http1.h"
#include "engine/readahead.h"
#include "engine/tls.h"

namespace pelwin::engine {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;

constexpr int kMaxInterim = 5;
// A body at most this long that is already in memory is written on the
// round trip's own thread: it fits the socket buffers whether or not the
// server reads it, so nothing waits on it, and no thread is started for it.
constexpr int64_t kInlineBody = 16 << 10;

std::string firstLine(const boost::beast::flat_buffer& buf) {
  std::string_view data(static_cast<const char*>(buf.data().data()), buf.data().size());
  size_t end = data.find_first_of("\r\n");
  return std::string(data.substr(0, std::min(end, size_t{200})));
}

base::Error headError(const error_code& ec, const ReadState& st, const boost::beast::flat_buffer& buf) {
  if (st.err) return contextError(*st.err);
  constexpr std::string_view kBroken = "net/http: HTTP/1.x transport connection broken: ";
  if (ec == http::error::end_of_stream || ec == net::error::eof) return base::Error("EOF");
  if (ec == http::error::partial_message) return base::Error(std::string(kBroken) + "unexpected EOF");
  if (ec == http::error::header_limit) {
    return base::Error(fmt::format("net/http: server response headers exceeded {} bytes; aborted", kHeadLimit));
  }
  if (ec == http::error::bad_version) {
    std::string line = firstLine(buf);
    return base::Error(std::string(kBroken) + "malformed HTTP version " + base::quote(line.substr(0, line.find(' '))));
  }
  if (ec == http::error::bad_status) {
    std::string line = firstLine(buf);
    size_t sp = line.find(' ');
    std::string code = sp == std::string::npos ? "" : line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
    return base::Error(std::string(kBroken) + "malformed HTTP status code " + base::quote(code));
  }
  if (ec == http::error::bad_content_length || ec == http::error::multiple_content_length) {
    return base::Error(std::string(kBroken) + "bad Content-Length");
  }
  if (ec == http::error::bad_transfer_encoding) {
    return base::Error(std::string(kBroken) + "unsupported transfer encoding");
  }
  if (ec == http::error::bad_field || ec == http::error::bad_value || ec == http::error::bad_line_ending ||
      ec == http::error::bad_obs_fold) {
    return base::Error(std::string(kBroken) + "malformed MIME header line");
  }
  return base::Error(std::string(kBroken) + "malformed HTTP response " + base::quote(firstLine(buf)));
}

using Parser = http::response_parser<http::buffer_body>;

// Everything the response body needs of the exchange: the connection, the
// parser with the bytes it read ahead, and the writer's outcome.
struct WriteState {
  std::mutex mu;
  std::optional<base::Error> err;

  std::optional<base::Error> error() {
    std::lock_guard l(mu);
    return err;
  }
};

struct Exchange {
  std::shared_ptr<Conn> conn;
  ReadState rs;
  boost::beast::flat_buffer buffer;
  std::optional<Parser> parser;
  std::shared_ptr<WriteState> write;
};

class StreamBody : public Body {
 public:
  explicit StreamBody(std::shared_ptr<Exchange> ex) : ex_(std::move(ex)) {}
  ~StreamBody() override { close(); }

  base::Result<size_t> read(char* buf, size_t n) override {
    if (closed_) return base::fail("http: read on closed response body");
    if (pending_) {
      base::Error e = *pending_;
      return base::fail(e);
    }
    if (done_) return 0;
    Parser& p = *ex_->parser;
    if (n == 0) return 0;
    if (direct_ || enterDirect()) {
      if (remaining_ == 0) {
        finish();
        return 0;
      }
      auto r = ex_->conn->read(buf, static_cast<size_t>(std::min<uint64_t>(n, remaining_)));
      if (!r || *r == 0) {
        pending_ = r ? base::Error("unexpected EOF") : contextError(r.error());
        ex_->conn->close();
        base::Error e = *pending_;
        return base::fail(e);
      }
      remaining_ -= *r;
      if (remaining_ == 0) finish();
      return *r;
    }
    for (;;) {
      if (p.is_done()) {
        finish();
        return 0;
      }
      size_t got = 0;
      error_code ec = readBody(ex_->rs, ex_->buffer, p, buf, n, got);
      if (ec) {
        pending_ = bodyError(ec, ex_->rs);
        ex_->conn->close();
        if (got > 0) return got;
        base::Error e = *pending_;
        return base::fail(e);
      }
      if (p.is_done()) finish();
      if (got > 0) return got;
      if (done_) return 0;
    }
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    ex_->conn->close();
  }

  void interrupt(const base::Error& cause) override { ex_->conn->abort(cause); }

  std::optional<Spliced> spliceTo(Conn& dst, size_t max) override {
    if (closed_ || pending_ || done_ || max == 0) return std::nullopt;
    if (!direct_ && !enterDirect()) return std::nullopt;
    if (remaining_ == 0) {
      finish();
      return Spliced{};
    }
    auto s = ex_->conn->spliceTo(dst, static_cast<size_t>(std::min<uint64_t>(max, remaining_)));
    if (!s) return s;
    if (s->err && s->atDestination) {
      remaining_ -= s->n;
      if (remaining_ == 0) finish();
      return s;
    }
    if (s->err || s->n == 0) {
      // As a read would have failed: the body is given up with its cause.
      pending_ = s->err ? contextError(*s->err) : base::Error("unexpected EOF");
      ex_->conn->close();
      return Spliced{0, *pending_, false};
    }
    remaining_ -= s->n;
    if (remaining_ == 0) finish();
    return s;
  }

 private:
  // A body of known length whose bytes the parser no longer holds is read
  // straight from the connection: no copy through the parser, and reads as
  // large as the caller's buffer.
  bool enterDirect() {
    Parser& p = *ex_->parser;
    if (p.is_done() || p.chunked() || ex_->buffer.size() != 0) return false;
    auto left = p.content_length_remaining();
    if (!left) return false;
    direct_ = true;
    remaining_ = *left;
    return true;
  }

  // The connection stays until the body is closed: whoever streams the
  // body on hands its last bytes over first, and the origin's end of the
  // connection costs nothing on that path.
  void finish() { done_ = true; }

  std::shared_ptr<Exchange> ex_;
  bool closed_ = false;
  bool done_ = false;
  bool direct_ = false;
  uint64_t remaining_ = 0;
  std::optional<base::Error> pending_;
};

// The connection after a 101: what the parser read beyond the head first.
class UpgradedBody : public Body {
 public:
  explicit UpgradedBody(std::shared_ptr<Exchange> ex) : ex_(std::move(ex)) {
    auto data = ex_->buffer.data();
    if (data.size() > 0) ex_->conn->unread(std::string_view(static_cast<const char*>(data.data()), data.size()));
    ex_->buffer.consume(data.size());
  }
  ~UpgradedBody() override { close(); }

  base::Result<size_t> read(char* buf, size_t n) override { return ex_->conn->read(buf, n); }
  base::Result<void> write(std::string_view data) override { return ex_->conn->write(data); }
  void closeWrite() override { ex_->conn->closeWrite(); }
  void close() override { ex_->conn->close(); }

 private:
  std::shared_ptr<Exchange> ex_;
};

std::string defaultPort(const std::string& scheme) { return scheme == "https" ? "443" : "80"; }

// host:port of a URL, with the scheme's port when it names none.
std::string canonicalAddr(const base::Url& u) {
  std::string port = u.port();
  if (port.empty()) port = defaultPort(u.scheme);
  return base::joinHostPort(u.hostname(), port);
}

// Reads a response head into `parser` (headers only).
template <class P>
base::Result<void> readHead(ReadState& rs, boost::beast::flat_buffer& buffer, P& parser) {
  error_code ec = readHeader(rs, buffer, parser);
  if (ec) return base::fail(headError(ec, rs, buffer));
  if (tooManyFields(parser.get())) {
    return base::failf("net/http: server response headers exceeded {} fields; aborted", kMaxFields);
  }
  return {};
}

// CONNECT through a proxy that is already connected. Go's transport wants
// 200 exactly; the engine's tunnels take any 2xx.
base::Result<void> proxyConnect(Conn* conn, std::string_view target, const base::Url& proxy, bool any2xx) {
  std::string req = fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n", target, target);
  if (proxy.user) {
    req += "Proxy-Authorization: " + basicAuth(proxy.user->username, proxy.user->password) + "\r\n";
  }
  req += "\r\n";
  if (auto w = conn->write(req); !w) return base::fail(contextError(w.error()));
  ReadState rs{conn, std::nullopt, nullptr, false};
  boost::beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.header_limit(kHeadLimit);
  parser.skip(true);
  if (auto r = readHead(rs, buffer, parser); !r) return r;
  auto data = buffer.data();
  if (data.size() > 0) conn->unread(std::string_view(static_cast<const char*>(data.data()), data.size()));
  int code = parser.get().result_int();
  if (any2xx ? (code / 100 == 2) : (code == 200)) return {};
  std::string reason(parser.get().reason());
  if (reason.empty()) return base::fail("unknown status code");
  return base::fail(reason);
}

constexpr std::string_view kBroken = "net/http: HTTP/1.x transport connection broken: ";

base::Error brokenError(const base::Error& e) { return base::Error(std::string(kBroken) + e.text(), e); }
base::Result<void> broken(const base::Error& e) { return base::fail(brokenError(e)); }

// An upload at least this long to a TLS origin is read on a thread of its
// own while this one writes what came before, so that reading the client
// (decrypting its records, keeping the capture) and writing the origin
// (encrypting) overlap instead of taking turns. Plain uploads cost little
// per byte either way, and handing pieces between two threads costs them
// more than it saves.
constexpr int64_t kPipelinedUpload = 4 << 20;
constexpr size_t kUploadSlots = 4;
constexpr size_t kUploadPiece = 1 << 20;

// What a failed upload does at once, before it waits for anything else: the
// one who waits for the answer must learn the cause now.
using Failing = std::function<void(const base::Error&)>;

// The first `length` bytes of `body` written to `conn` in pieces that a
// second thread reads ahead; how many went. None when no thread could be
// started (the caller writes the body itself).
std::optional<base::Result<int64_t>> writePipelined(Conn& conn, Body& body, int64_t length, const Failing& failing) {
  std::optional<base::Error> failed;
  auto out = pipeAhead(
      length, {.slots = kUploadSlots, .piece = kUploadPiece}, [&](char* b, size_t n) { return body.read(b, n); },
      [&](std::string_view d) { return conn.write(d); },
      [&](const PipeOutcome& o) {
        if (o.readError) failed = *o.readError;
        if (o.writeError) failed = brokenError(*o.writeError);
        // A read in progress ends with the client's next bytes, its end or
        // its failure (the client's connection goes once it has been
        // answered); the body must not be read by two threads, nor closed
        // under one. The answer must not wait for that.
        if (failed && failing) failing(*failed);
      });
  if (!out) return std::nullopt;
  if (failed) return base::Result<int64_t>(base::fail(*failed));
  return base::Result<int64_t>(out->sent);
}

base::Result<void> writeBody(Conn& conn, Body& body, int64_t length, const Failing& failing) {
  // A large upload to a TLS origin goes in large reads and writes: a system
  // call and a TLS write per 32 KiB were a good part of what it cost. A
  // plain one goes in pieces that stay in the cache from the read through
  // the capture's copy to the write (past the capture it goes from socket
  // to socket). The piece is taken only once something is read into it, and
  // not cleared first: memory new to the process costs a fault per page at
  // its first touch, 256 for 1 MiB, and an upload read ahead needs none.
  constexpr int64_t kSmall = 32 << 10, kPlain = 128 << 10, kLarge = 1 << 20;
  const size_t size = length >= 0 && length <= kSmall ? kSmall : conn.isTLS() ? kLarge : kPlain;
  std::unique_ptr<char[]> piece;
  auto buffer = [&] {
    if (!piece) piece = std::make_unique_for_overwrite<char[]>(size);
    return piece.get();
  };
  if (length >= 0) {
    int64_t sent = 0;
    if (length >= kPipelinedUpload && conn.isTLS()) {
      if (auto piped = writePipelined(conn, body, length, failing)) {
        if (!*piped) return base::fail(piped->error());
        sent = **piped;
      }
    }
    while (sent < length) {
      // What no one on the way needs to see goes from socket to socket.
      if (auto s = body.spliceTo(conn, static_cast<size_t>(length - sent))) {
        if (s->err) return s->atDestination ? broken(*s->err) : base::fail(*s->err);
        if (s->n == 0) break;
        sent += static_cast<int64_t>(s->n);
        continue;
      }
      size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), length - sent));
      char* buf = buffer();
      auto n = body.read(buf, want);
      if (!n) return base::fail(n.error());
      if (*n == 0) break;
      if (auto w = conn.write(std::string_view(buf, *n)); !w) return broken(w.error());
      sent += static_cast<int64_t>(*n);
    }
    int64_t extra = 0;
    if (sent == length) {
      for (;;) {
        auto n = body.read(buffer(), size);
        if (!n) return base::fail(n.error());
        if (*n == 0) break;
        extra += static_cast<int64_t>(*n);
      }
    }
    if (sent + extra != length) {
      return base::failf("http: ContentLength={} with Body length {}", length, sent + extra);
    }
    return {};
  }
  std::string chunk;
  for (;;) {
    char* buf = buffer();
    auto n = body.read(buf, size);
    if (!n) return base::fail(n.error());
    chunk.clear();
    if (*n == 0) {
      chunk = "0\r\n\r\n";
    } else {
      chunk = fmt::format("{:x}\r\n", *n);
      chunk.append(buf, *n);
      chunk += "\r\n";
    }
    if (auto w = conn.write(chunk); !w) return broken(w.error());
    if (*n == 0) return {};
  }
}

// The request head as it goes on the wire.
std::string requestHead(const Request& req, const std::string& method, const std::string& host, bool viaProxy,
                        const std::optional<base::Url>& proxy) {
  std::string target = req.url.requestURI();
  if (viaProxy && req.url.opaque.empty()) target = req.url.scheme + "://" + host + target;
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", method, target, host);
  // Go writes the caller's User-Agent right after Host and only its first
  // value; no default one is added.
  if (std::string_view ua = req.header.first("User-Agent"); !ua.empty()) {
    head += "User-Agent: ";
    head += trimOWS(ua);
    head += "\r\n";
  }
  if (req.close && !hasToken(req.header.values("Connection"), "close")) head += "Connection: close\r\n";
  if (req.body) {
    if (req.contentLength < 0) head += "Transfer-Encoding: chunked\r\n";
    else head += fmt::format("Content-Length: {}\r\n", req.contentLength);
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    head += "Content-Length: 0\r\n";
  }
  for (const auto& f : req.header.fields()) {
    if (f.name == "Host" || f.name == "User-Agent" || f.name == "Content-Length" || f.name == "Transfer-Encoding" ||
        f.name == "Trailer") {
      continue;
    }
    for (const std::string& v : f.values) {
      head += f.name;
      head += ": ";
      head += trimOWS(v);
      head += "\r\n";
    }
  }
  if (viaProxy && proxy && proxy->user && !req.header.has("Proxy-Authorization")) {
    head += "Proxy-Authorization: " + basicAuth(proxy->user->username, proxy->user->password) + "\r\n";
  }
  head += "\r\n";
  return head;
}

}  // namespace

std::string basicAuth(std::string_view user, std::string_view pass) {
  std::string plain = std::string(user) + ":" + std::string(pass);
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  out.resize(static_cast<size_t>(n));
  return "Basic " + out;
}

base::Result<std::unique_ptr<Conn>> dialVia(const base::Url& proxy, std::string_view target, const DialOptions& opts) {
  auto c = Conn::dial(canonicalAddr(proxy), opts);
  if (!c) return base::fail(base::Error("proxyconnect tcp: " + c.error().text(), c.error()));
  if (auto r = proxyConnect(c->get(), target, proxy, true); !r) return base::fail(r.error());
  return std::move(*c);
}

std::unique_ptr<Body> stringBody(std::string data) {
  class StringBody : public Body {
   public:
    explicit StringBody(std::string d) : data_(std::move(d)) {}
    bool buffered() const override { return true; }
    base::Result<size_t> read(char* buf, size_t n) override {
      if (closed_) return base::fail("http: invalid Read on closed Body");
      size_t k = std::min(n, data_.size() - off_);
      std::memcpy(buf, data_.data() + off_, k);
      off_ += k;
      return k;
    }
    void close() override { closed_ = true; }

   private:
    std::string data_;
    size_t off_ = 0;
    bool closed_ = false;
  };
  return std::make_unique<StringBody>(std::move(data));
}

void setBody(Request& req, std::string data) {
  if (data.empty()) {
    req.body.reset();
    req.contentLength = 0;
    req.getBody = nullptr;
    return;
  }
  req.contentLength = static_cast<int64_t>(data.size());
  auto shared = std::make_shared<const std::string>(std::move(data));
  req.getBody = [shared]() -> base::Result<std::unique_ptr<Body>> { return stringBody(*shared); };
  req.body = stringBody(*shared);
}

base::Result<std::string> readAll(Body& body, std::optional<size_t> limit) {
  std::string out;
  char buf[16384];
  for (;;) {
    size_t want = sizeof buf;
    if (limit) {
      if (out.size() >= *limit) break;
      want = std::min(want, *limit - out.size());
    }
    auto n = body.read(buf, want);
    if (!n) return base::fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

base::Result<std::shared_ptr<Transport>> Transport::create(TransportOptions opts) {
  auto ctx = clientContext(ClientTLSOptions{.systemRoots = opts.systemRoots, .extraRoots = opts.extraRoots});
  if (!ctx) return base::fail(ctx.error());
  if (opts.proxy && opts.proxy->scheme != "http") {
    return base::failf("proxy: unsupported proxy scheme {}", base::quote(opts.proxy->scheme));
  }
  std::shared_ptr<Transport> t(new Transport());
  t->opts_ = std::move(opts);
  t->tls_ = std::move(*ctx);
  t->sessions_ = std::make_shared<SessionCache>();
  return t;
}

namespace {

// What the checks of a request settle for its head.
struct Checked {
  std::string method;
  std::string host;
};

// The request as the transport can send it: fields, scheme, method and Host.
base::Result<Checked> check(const Request& req) {
  const base::Url& url = req.url;
  for (const auto& f : req.header.fields()) {
    if (!base::isToken(f.name)) return base::fail("net/http: invalid header field name " + base::quote(f.name));
    for (const std::string& v : f.values) {
      if (!validFieldValue(v)) {
        return base::fail("net/http: invalid header field value for " + base::quote(f.name));
      }
    }
  }
  if (url.scheme != "http" && url.scheme != "https") {
    return base::fail("unsupported protocol scheme " + base::quote(url.scheme));
  }
  std::string method = req.method.empty() ? "GET" : req.method;
  if (!base::isToken(method)) return base::fail("net/http: invalid method " + base::quote(method));
  if (url.host.empty()) return base::fail("http: no Host in request URL");
  std::string host = req.host.empty() ? url.host : req.host;
  // A zone belongs to this machine, never to the Host header.
  if (size_t pct = host.find('%'); pct != std::string::npos && host.front() == '[') {
    size_t end = host.find(']', pct);
    if (end != std::string::npos) host.erase(pct, end - pct);
  }
  if (!validHostHeader(host)) return base::fail("http: invalid Host header");
  return Checked{std::move(method), std::move(host)};
}

// Sends the head and the body. A body goes up on its own thread while this
// one waits for the answer: a server may answer before the upload ends, or
// echo it. The cause is recorded before the connection closes, so that the
// reader, woken by the close, reports the cause and not the close. An error
// leaves the body closed.
base::Result<void> writeRequest(Request& req, const std::shared_ptr<Exchange>& ex, std::string head) {
  const std::shared_ptr<Conn>& conn = ex->conn;
  if (!req.body) {
    auto w = conn->write(head);
    if (const ClientTrace* trace = req.trace.get(); trace && trace->wroteRequest) {
      trace->wroteRequest(w ? "" : w.error().text());
    }
    if (!w) return base::fail(contextError(w.error()));
    return {};
  }
  std::shared_ptr<Body> body(std::move(req.body));
  auto writer = [conn, ws = ex->write, head = std::move(head), body, length = req.contentLength,
                 tr = req.trace]() mutable {
    auto fail = [&](const base::Error& e) {
      {
        std::lock_guard l(ws->mu);
        ws->err = contextError(e);
      }
      conn->close();
    };
    base::Result<void> r = conn->write(head);
    if (r) r = writeBody(*conn, *body, length, fail);
    body->close();
    if (!r) fail(r.error());
    if (tr && tr->wroteRequest) tr->wroteRequest(r ? "" : r.error().text());
  };
  try {
    if (req.contentLength >= 0 && req.contentLength <= kInlineBody && body->buffered()) writer();
    else std::thread(std::move(writer)).detach();
  } catch (const std::system_error& e) {
    body->close();
    conn->close();
    return base::fail(std::string("net/http: cannot start the request writer: ") + e.what());
  }
  return {};
}

// Reads response heads until one that is not an interim answer; a failure
// closes the connection and names the writer's error first, when it had one.
base::Result<void> readResponseHead(Exchange& ex, bool headOnly) {
  // The answer cannot be there yet; a failure shows in the read.
  (void)ex.conn->awaitReadable();
  for (int interim = 0;; ++interim) {
    if (interim > kMaxInterim) {
      ex.conn->close();
      return base::fail("net/http: too many 1xx informational responses");
    }
    ex.parser.emplace();
    ex.parser->header_limit(kHeadLimit);
    ex.parser->body_limit(boost::none);
    if (headOnly) ex.parser->skip(true);
    auto r = readHead(ex.rs, ex.buffer, *ex.parser);
    if (!r) {
      ex.conn->close();
      if (auto we = ex.write->error()) return base::fail(*we);
      return base::fail(r.error());
    }
    int code = ex.parser->get().result_int();
    if (code >= 100 && code < 200 && code != 101) continue;
    return {};
  }
}

// The response of the head the parser holds, with its body streaming from
// the exchange.
Response buildResponse(const std::shared_ptr<Exchange>& ex, const std::string& method, const base::Url& url) {
  const auto& msg = ex->parser->get();
  bool headOnly = method == "HEAD";
  Response resp;
  resp.statusCode = msg.result_int();
  std::string reason(msg.reason());
  resp.status = std::to_string(resp.statusCode) + (reason.empty() ? "" : " " + reason);
  resp.protoMajor = static_cast<int>(msg.version() / 10);
  resp.protoMinor = static_cast<int>(msg.version() % 10);
  resp.proto = fmt::format("HTTP/{}.{}", resp.protoMajor, resp.protoMinor);
  bool chunked = ex->parser->chunked();
  for (const auto& f : msg) {
    std::string name(f.name_string());
    if (base::asciiLower(name) == "transfer-encoding") {
      std::string_view v = f.value();
      while (!v.empty()) {
        size_t comma = v.find(',');
        std::string part(trimOWS(v.substr(0, comma)));
        if (!part.empty()) resp.transferEncoding.push_back(base::asciiLower(part));
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
      }
      continue;
    }
    if (chunked && base::asciiLower(name) == "content-length") continue;
    resp.header.add(name, std::string(f.value()));
  }
  int code = resp.statusCode;
  if (headOnly) {
    auto cl = ex->parser->content_length();
    resp.contentLength = cl ? static_cast<int64_t>(*cl) : -1;
  } else if ((code >= 100 && code < 200) || code == 204 || code == 304) {
    resp.contentLength = 0;
  } else if (chunked) {
    resp.contentLength = -1;
  } else if (auto cl = ex->parser->content_length()) {
    resp.contentLength = static_cast<int64_t>(*cl);
  }
  resp.close = !ex->parser->keep_alive();
  // Beast reads at most what the buffer has room for; give a body that is
  // not here yet room for large reads rather than the few bytes left behind
  // the head. A small answer that came whole with its head needs none (and
  // 64 KiB taken and freed per request is a cost of its own).
  auto left = ex->parser->content_length_remaining();
  if (code != 101 && !headOnly && resp.contentLength != 0 && (!left || *left > ex->buffer.size())) {
    ex->buffer.reserve(64 << 10);
  }
  resp.requestMethod = method;
  resp.requestURL = url;
  if (code == 101) {
    // Each side of an upgraded connection ends by itself, half-closes
    // included.
    ex->conn->unwatch();
    resp.body = std::make_unique<UpgradedBody>(ex);
  } else {
    resp.body = std::make_unique<StreamBody>(ex);
  }
  return resp;
}

}  // namespace

base::Result<std::shared_ptr<Conn>> Transport::dial(const Request& req) const {
  const base::Url& url = req.url;
  const ClientTrace* trace = req.trace.get();
  if (trace && trace->getConn) trace->getConn();
  DialOptions dopts{req.deadline, req.stop, req.trace, req.client};
  bool https = url.scheme == "https";
  const auto& proxy = opts_.proxy;
  std::shared_ptr<Conn> conn;
  if (proxy) {
    auto c = Conn::dial(canonicalAddr(*proxy), dopts);
    if (!c && (c.error().is(kTimeout) || c.error().is(kCanceled))) return base::fail(contextError(c.error()));
    if (!c) return base::fail(base::Error("proxyconnect tcp: " + c.error().text(), c.error()));
    conn = std::move(*c);
    if (https) {
      if (auto r = proxyConnect(conn.get(), canonicalAddr(url), *proxy, false); !r) return base::fail(r.error());
    }
  } else {
    auto c = Conn::dial(canonicalAddr(url), dopts);
    if (!c) return base::fail(contextError(c.error()));
    conn = std::move(*c);
  }
  if (https) {
    if (trace && trace->tlsHandshakeStart) trace->tlsHandshakeStart();
    auto r = conn->handshake(tls_.get(), url.hostname(), sessions_, canonicalAddr(url));
    if (trace && trace->tlsHandshakeDone) trace->tlsHandshakeDone(r ? "" : r.error().text());
    if (!r) return base::fail(contextError(r.error()));
  }
  if (trace && trace->gotConn) trace->gotConn(conn->remoteIP());
  return conn;
}

base::Result<Response> Transport::roundTrip(Request req) const {
  auto fail = [&](base::Error e) -> base::Result<Response> {
    if (req.body) req.body->close();
    return base::fail(std::move(e));
  };
  auto checked = check(req);
  if (!checked) return fail(checked.error());
  auto conn = dial(req);
  if (!conn) return fail(conn.error());

  auto ex = std::make_shared<Exchange>();
  ex->conn = *conn;
  ex->rs.conn = conn->get();
  ex->rs.trace = req.trace;
  ex->write = std::make_shared<WriteState>();
  bool viaProxy = opts_.proxy && req.url.scheme != "https";
  if (auto w = writeRequest(req, ex, requestHead(req, checked->method, checked->host, viaProxy, opts_.proxy)); !w) {
    return fail(w.error());
  }
  if (auto r = readResponseHead(*ex, checked->method == "HEAD"); !r) return base::fail(r.error());
  return buildResponse(ex, checked->method, req.url);
}

}  // namespace pelwin::engine
