// Reading requests from a client connection: heads with their checks and
// limits, bodies streamed to whichever thread sends them on.
#include "engine/serving.h"

#include <boost/asio/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <fmt/format.h>

#include "base/url.h"

namespace pelwin::engine {

namespace http = boost::beast::http;

using RequestParser = http::request_parser<http::buffer_body>;

// A request body, read on whichever thread the round trip reads it. The
// connection's thread takes it back once the response is out (settle):
// from then on reads fail, and the rest of the body is either discarded
// or the connection is given up.
struct BodyState {
  std::shared_ptr<ClientIO> io;
  RequestParser parser;
  std::mutex mu;
  // Told when a read ends and when the body is let go of.
  std::condition_variable changed;
  bool closed = false;
  bool reading = false;
  // The body is in the hands of whoever sends it on (a round trip, which
  // may go on reading it on a thread of its own after the answer), until it
  // is closed or dropped.
  bool held = false;
  // Set once the connection's thread stopped waiting for that reader:
  // whatever a read meets from then on is the server's doing.
  bool gaveUp = false;
  bool done = false;
  std::optional<base::Error> err;
  bool expectContinue = false;
  bool sentContinue = false;

  // One step of the parser into `buf`; called with no lock held and by one
  // thread at a time.
  base::Result<size_t> pull(char* buf, size_t n);

  // A body of known length whose bytes the parser no longer holds is read
  // straight from the connection: no copy through the parser, and reads as
  // large as the caller's buffer. Only the reading thread touches these.
  bool direct = false;
  uint64_t left = 0;
  void enterDirect();
  // pull, or the direct read once the body allows it.
  base::Result<size_t> step(char* buf, size_t n);
  // The direct read's bytes moved on to `dst` inside the kernel; none
  // before the body allows a direct read.
  std::optional<Spliced> splice(Conn& dst, size_t max);
  bool finished() const { return direct ? left == 0 : parser.is_done(); }
};

namespace {

// What is read of a request body nobody wanted before the connection is
// given up instead (Go's server reads as much).
constexpr size_t kMaxDiscard = 256 << 10;
// How long a connection that closes reads away what its client still sends.
constexpr auto kLinger = std::chrono::milliseconds(500);

class RequestBody : public Body {
 public:
  explicit RequestBody(std::shared_ptr<BodyState> st) : st_(std::move(st)) { st_->held = true; }
  ~RequestBody() override { letGo(false); }

  base::Result<size_t> read(char* buf, size_t n) override {
    bool sendContinue = false;
    {
      std::lock_guard l(st_->mu);
      if (st_->closed) return base::fail(base::Error("http: invalid Read on closed Body", &kBodyAbandoned));
      if (st_->err) return base::fail(*st_->err);
      if (st_->done || n == 0) return 0;
      st_->reading = true;
      if (st_->expectContinue && !st_->sentContinue) {
        st_->sentContinue = true;
        sendContinue = true;
      }
    }
    if (sendContinue) {
      std::lock_guard w(st_->io->writeMu);
      if (!st_->io->headWritten) (void)st_->io->conn->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    auto r = st_->step(buf, n);
    std::lock_guard l(st_->mu);
    st_->reading = false;
    st_->changed.notify_all();
    if (!r) {
      if (st_->gaveUp) return base::fail(base::Error(r.error().text(), &kBodyAbandoned));
      st_->err = r.error();
      return r;
    }
    if (st_->finished()) st_->done = true;
    return r;
  }

  std::optional<Spliced> spliceTo(Conn& dst, size_t max) override {
    {
      std::lock_guard l(st_->mu);
      // Whatever a read would answer at once, or a 100 Continue still owed,
      // is left to the read.
      if (st_->closed || st_->err || st_->done || max == 0) return std::nullopt;
      if (st_->expectContinue && !st_->sentContinue) return std::nullopt;
      st_->reading = true;
    }
    auto s = st_->splice(dst, max);
    std::lock_guard l(st_->mu);
    st_->reading = false;
    st_->changed.notify_all();
    if (s && s->err && !s->atDestination) {
      if (st_->gaveUp) return Spliced{s->n, base::Error(s->err->text(), &kBodyAbandoned), false};
      st_->err = *s->err;
    }
    if (st_->finished()) st_->done = true;
    return s;
  }

  void close() override { letGo(true); }

  // A small body that came with its head: the parser's buffer holds it all.
  bool buffered() const override {
    std::lock_guard l(st_->mu);
    if (st_->closed || st_->err || st_->expectContinue || st_->parser.chunked()) return false;
    if (st_->done) return true;
    if (st_->direct) return false;
    auto left = st_->parser.content_length_remaining();
    return left && *left <= st_->io->buffer.size();
  }

 private:
  void letGo(bool close) {
    std::lock_guard l(st_->mu);
    if (close) st_->closed = true;
    st_->held = false;
    st_->changed.notify_all();
  }

  std::shared_ptr<BodyState> st_;
};

ReadFailure badRequest(std::string text) { return ReadFailure{errorReply(400, "Bad Request", ""), std::move(text)}; }

// A head that failed to arrive whole: what the client is told.
ReadFailure headFailure(const error_code& ec, const ReadState& rs) {
  namespace net = boost::asio;
  if (rs.err && rs.err->is(kTimeout)) {
    return ReadFailure{errorReply(408, "Request Timeout", ""), "http: request head timed out"};
  }
  if (rs.err || ec == http::error::end_of_stream || ec == net::error::eof) {
    return ReadFailure{"", rs.err ? rs.err->text() : "EOF"};
  }
  if (ec == http::error::header_limit) {
    return ReadFailure{errorReply(431, "Request Header Fields Too Large", ""), "http: request header too large"};
  }
  if (ec == http::error::partial_message) return badRequest("unexpected EOF");
  if (ec == http::error::bad_transfer_encoding || ec == http::error::bad_content_length ||
      ec == http::error::multiple_content_length) {
    return badRequest("http: conflicting or invalid message length");
  }
  return badRequest("malformed HTTP request");
}

// Waits for the first byte of a head without a time limit: an idle
// keep-alive connection may stay as long as its client likes.
std::optional<ReadFailure> awaitHead(ClientIO& io) {
  if (io.buffer.size() > 0) return std::nullopt;
  (void)io.conn->awaitReadable();  // a failure shows in the read
  auto room = io.buffer.prepare(std::max<size_t>(io.buffer.capacity(), 4096));
  auto r = io.conn->read(static_cast<char*>(room.data()), room.size());
  if (!r) {
    io.rs.err = r.error();
    return ReadFailure{"", r.error().text()};
  }
  if (*r == 0) return ReadFailure{"", "EOF"};
  io.buffer.commit(*r);
  return std::nullopt;
}

}  // namespace

std::string ClientIO::takeBuffered() {
  auto d = buffer.data();
  std::string out(static_cast<const char*>(d.data()), d.size());
  buffer.consume(d.size());
  return out;
}

base::Result<size_t> BodyState::pull(char* buf, size_t n) {
  for (;;) {
    if (parser.is_done()) return 0;
    size_t got = 0;
    error_code ec = readBody(io->rs, io->buffer, parser, buf, n, got);
    if (ec) {
      base::Error e = bodyError(ec, io->rs);
      if (got > 0) {
        std::lock_guard l(mu);
        err = e;
        return got;
      }
      return base::fail(e);
    }
    if (got > 0 || parser.is_done()) return got;
  }
}

void BodyState::enterDirect() {
  if (!direct && !parser.is_done() && !parser.chunked() && io->buffer.size() == 0) {
    if (auto remaining = parser.content_length_remaining()) {
      direct = true;
      left = *remaining;
    }
  }
}

base::Result<size_t> BodyState::step(char* buf, size_t n) {
  enterDirect();
  if (!direct) return pull(buf, n);
  if (left == 0 || n == 0) return 0;
  auto r = io->conn->read(buf, static_cast<size_t>(std::min<uint64_t>(n, left)));
  if (!r) {
    io->rs.err = r.error();
    return base::fail(contextError(r.error()));
  }
  if (*r == 0) return base::fail("unexpected EOF");
  left -= *r;
  return *r;
}

std::optional<Spliced> BodyState::splice(Conn& dst, size_t max) {
  enterDirect();
  if (!direct || left == 0) return std::nullopt;
  auto s = io->conn->spliceTo(dst, static_cast<size_t>(std::min<uint64_t>(max, left)));
  if (!s) return s;
  if (s->err && s->atDestination) {
    // The client's bytes are gone all the same: what is left to drain of
    // the body after the answer is what it has still to send.
    left -= s->n;
    return s;
  }
  if (s->err) {
    io->rs.err = *s->err;
    return Spliced{0, contextError(*s->err), false};
  }
  if (s->n == 0) return Spliced{0, base::Error("unexpected EOF"), false};
  left -= s->n;
  return s;
}

bool settle(BodyState& st) {
  bool stillReading, complete, failed, continueOwed;
  {
    std::unique_lock l(st.mu);
    // An upload the answer came before is still being read by whoever sends
    // it on, on a thread of its own: it is left to that reader for as long
    // as a closing connection lingers, so that what the client does next
    // (the body's end, or its fault) is that reader's to see, and the
    // connection is never read by two threads at once.
    stillReading = !st.changed.wait_for(l, kLinger, [&] {
      const bool owed = st.expectContinue && !st.sentContinue;
      return !st.reading && (!st.held || st.done || st.err || owed);
    });
    st.closed = true;
    if (stillReading) st.gaveUp = true;
    // Only `done`: a reader on another thread may be inside the parser.
    complete = st.done;
    failed = st.err.has_value();
    continueOwed = st.expectContinue && !st.sentContinue;
  }
  if (complete && !failed) return true;
  if (failed || stillReading || continueOwed) return false;
  std::vector<char> scratch(16 << 10);
  size_t total = 0;
  while (total <= kMaxDiscard) {
    auto r = st.step(scratch.data(), scratch.size());
    if (!r) {
      std::lock_guard l(st.mu);
      st.err = r.error();
      return false;
    }
    if (*r == 0) return st.finished();
    total += *r;
  }
  return false;
}

std::optional<base::Error> bodyFault(BodyState& st) {
  std::lock_guard l(st.mu);
  return st.err;
}

std::string errorReply(int code, std::string_view status, std::string_view detail) {
  constexpr std::string_view kErrorHeaders = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  std::string line = fmt::format("{} {}", code, status);
  if (!detail.empty()) line += fmt::format(": {}", detail);
  return "HTTP/1.1 " + line + std::string(kErrorHeaders) + line;
}

std::expected<Incoming, ReadFailure> readRequest(const std::shared_ptr<ClientIO>& io, bool tunnel,
                                                 std::chrono::nanoseconds headTimeout) {
  io->rs.err.reset();
  if (auto idle = awaitHead(*io)) return std::unexpected(std::move(*idle));
  auto st = std::make_shared<BodyState>();
  st->io = io;
  st->parser.header_limit(kHeadLimit);
  st->parser.body_limit(boost::none);
  io->conn->setDeadline(Clock::now() + std::chrono::duration_cast<Clock::duration>(headTimeout));
  error_code ec = readHeader(io->rs, io->buffer, st->parser);
  io->conn->setDeadline(std::nullopt);
  if (!ec && tooManyFields(st->parser.get())) ec = http::error::header_limit;
  if (ec) {
    ReadFailure f = headFailure(ec, io->rs);
    // Inside a tunnel only a refusal the client could not tell otherwise is
    // sent; other garbage just ends the tunnel.
    if (tunnel && !f.reply.starts_with("HTTP/1.1 408") && !f.reply.starts_with("HTTP/1.1 431")) f.reply.clear();
    return std::unexpected(std::move(f));
  }
  const auto& msg = st->parser.get();
  Incoming in;
  in.body = st;
  in.version = msg.version();
  in.target = std::string(msg.target());
  Request& req = in.req;
  req.method = std::string(msg.method_string());
  if (in.version / 10 != 1) {
    return std::unexpected(ReadFailure{errorReply(505, "HTTP Version Not Supported", "unsupported protocol version"),
                                       "unsupported protocol version"});
  }
  req.proto = in.version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  req.remoteAddr = io->conn->remoteAddr();

  std::vector<std::string_view> hosts, te;
  for (const auto& f : msg) {
    std::string_view name = f.name_string();
    if (equalFoldASCII(name, "host")) {
      hosts.push_back(f.value());
      continue;
    }
    if (equalFoldASCII(name, "transfer-encoding")) {
      te.push_back(f.value());
      continue;
    }
    req.header.add(name, std::string(f.value()));
  }
  if (!tunnel) {
    if (in.version >= 11 && hosts.empty() && req.method != "CONNECT") {
      return std::unexpected(ReadFailure{errorReply(400, "Bad Request", "missing required Host header"), "missing required Host header"});
    }
    if (hosts.size() > 1) {
      return std::unexpected(ReadFailure{errorReply(400, "Bad Request", "too many Host headers"), "too many Host headers"});
    }
    if (hosts.size() == 1 && !validHostHeader(hosts[0])) {
      return std::unexpected(ReadFailure{errorReply(400, "Bad Request", "malformed Host header"), "malformed Host header"});
    }
  }
  // Only plain chunked coding is understood; anything else would leave the
  // body's end unknown.
  if (!te.empty() && in.version >= 11 && (te.size() != 1 || !equalFoldASCII(trimOWS(te[0]), "chunked"))) {
    constexpr std::string_view kUnsupported =
        "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
        "Unsupported transfer encoding";
    return std::unexpected(ReadFailure{std::string(kUnsupported), "unsupported transfer encoding"});
  }

  bool authority = req.method == "CONNECT" && !in.target.starts_with("/");
  auto u = base::Url::parseRequestURI(authority ? "http://" + in.target : in.target);
  if (!u) return std::unexpected(badRequest(u.error().text()));
  req.url = std::move(*u);
  if (authority) req.url.scheme.clear();
  req.host = req.url.host;
  if (req.host.empty() && !hosts.empty()) req.host = std::string(hosts[0]);

  auto conn = req.header.values("Connection");
  bool hasClose = hasToken(conn, "close");
  req.close = in.version == 10 ? (hasClose || !hasToken(conn, "keep-alive")) : hasClose;

  bool chunked = st->parser.chunked();
  if (!st->parser.is_done()) {
    req.contentLength = chunked ? -1 : static_cast<int64_t>(st->parser.content_length().value_or(0));
    req.body = std::make_unique<RequestBody>(st);
    io->buffer.reserve(kRelayChunk);
  } else {
    st->done = true;
  }
  std::string_view expect = req.header.first("Expect");
  if (hasToken(expect, "100-continue")) {
    if (in.version >= 11 && req.body) st->expectContinue = true;
  } else if (!expect.empty() && !tunnel) {
    return std::unexpected(ReadFailure{
        "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", "expectation failed"});
  }
  return in;
}

void lingerClose(Conn& c) {
  // The sending side is closed first, and what the client still sends is
  // read away for a moment, since closing with unread input makes the
  // kernel reset the connection and the reply may never be read.
  c.closeWrite();
  c.setDeadline(Clock::now() + kLinger);
  char scratch[4096];
  for (int i = 0; i < 256; ++i) {
    auto r = c.read(scratch, sizeof scratch);
    if (!r || *r == 0) break;
  }
  c.close();
}

}  // namespace pelwin::engine
