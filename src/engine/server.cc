#include "engine/server.h"
#include "engine/beast_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "base/duration.h"
#include "base/fs.h"
#include "base/header.h"
#include "base/ip.h"
#include "base/strings.h"

namespace pelwin::engine {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// Generous on purpose: browsers send large cookies, and a limit is there to
// stop abuse, not to be met.
constexpr uint64_t kHeadLimit = 1 << 20;
// What is read of a request body nobody wanted before the connection is
// given up instead (Go's server reads as much).
constexpr size_t kMaxDiscard = 256 << 10;
// One upstream read never brings more than this, so a larger buffer would
// sit unused.
constexpr size_t kRelayChunk = 64 << 10;
// Room in front of relayed data for a chunk-size line.
constexpr size_t kChunkPrefix = 24;

constexpr base::ErrorKind kTemporary{"temporary accept error"};

constexpr std::string_view kNonProxy = "This is a proxy server. Does not respond to non-proxy requests.";

std::string trimOWS(std::string_view v) {
  size_t b = 0, e = v.size();
  while (b < e && (v[b] == ' ' || v[b] == '\t')) ++b;
  while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t')) --e;
  return std::string(v.substr(b, e - b));
}

bool hasToken(std::span<const std::string> values, std::string_view token) {
  for (const std::string& v : values) {
    std::string_view rest = v;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      if (base::equalFold(trimOWS(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool isWebSocket(const base::Header& h) {
  return hasToken(h.values("Connection"), "upgrade") && hasToken(h.values("Upgrade"), "websocket");
}

// Go's httpguts.ValidHostHeader.
bool validHostHeader(std::string_view h) {
  static constexpr std::string_view kExtra = "!$%&()*+,-.:;=[]'_~";
  for (unsigned char c : h) {
    if (c >= 0x80) continue;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (kExtra.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// A header value as it may go on the wire: line breaks would end the field.
std::string_view safeValue(const std::string& v, std::string& scratch) {
  if (v.find_first_of("\r\n") == std::string::npos) return v;
  scratch = v;
  for (char& c : scratch) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return scratch;
}

bool hasPort(std::string_view host) {
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == host.size()) return false;
  for (char c : host.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Reading from a client connection.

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

  std::string takeBuffered() {
    auto d = buffer.data();
    std::string out(static_cast<const char*>(d.data()), d.size());
    buffer.consume(d.size());
    return out;
  }
};

using Parser = http::request_parser<http::buffer_body>;

base::Error bodyError(const error_code& ec, const ReadState& rs) {
  if (rs.err) return *rs.err;
  if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == net::error::eof) {
    return base::Error("unexpected EOF");
  }
  if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) {
    return base::Error("malformed chunked encoding");
  }
  return base::Error("http: " + ec.message());
}

// A request body, read on whichever thread the round trip reads it. The
// connection's thread takes it back once the response is out (settle):
// from then on reads fail, and the rest of the body is either discarded
// or the connection is given up.
struct BodyState {
  std::shared_ptr<ClientIO> io;
  Parser parser;
  std::mutex mu;
  bool closed = false;
  bool reading = false;
  bool done = false;
  std::optional<base::Error> err;
  bool expectContinue = false;
  bool sentContinue = false;

  // One step of the parser into `buf`; called with no lock held and by one
  // thread at a time.
  base::Result<size_t> pull(char* buf, size_t n) {
    ReadStream stream(&io->rs);
    for (;;) {
      if (parser.is_done()) return 0;
      auto& body = parser.get().body();
      body.data = buf;
      body.size = n;
      body.more = true;
      error_code ec;
      io->rs.err.reset();
      try {
        http::read_some(stream, io->buffer, parser, ec);
      } catch (const std::exception&) {
        ec = http::error::bad_chunk;  // Beast refuses what it cannot hold
      }
      if (ec == http::error::need_buffer) ec = {};
      size_t got = n - body.size;
      body.data = nullptr;
      body.size = 0;
      if (ec) {
        base::Error e = bodyError(ec, io->rs);
        if (got > 0) {
          std::lock_guard l(mu);
          err = e;
          return got;
        }
        return std::unexpected(e);
      }
      if (got > 0 || parser.is_done()) return got;
    }
  }
};

class RequestBody : public Body {
 public:
  explicit RequestBody(std::shared_ptr<BodyState> st) : st_(std::move(st)) {}

  base::Result<size_t> read(char* buf, size_t n) override {
    bool sendContinue = false;
    {
      std::lock_guard l(st_->mu);
      if (st_->closed) return std::unexpected(base::Error("http: invalid Read on closed Body"));
      if (st_->err) return std::unexpected(*st_->err);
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
    auto r = st_->pull(buf, n);
    std::lock_guard l(st_->mu);
    st_->reading = false;
    if (!r) {
      st_->err = r.error();
      return r;
    }
    if (st_->parser.is_done()) st_->done = true;
    return r;
  }

  void close() override {
    std::lock_guard l(st_->mu);
    st_->closed = true;
  }

 private:
  std::shared_ptr<BodyState> st_;
};

// Takes the body back after the response: true when the connection may
// carry the next request.
bool settle(BodyState& st) {
  bool wasReading, complete, failed, continueOwed;
  {
    std::lock_guard l(st.mu);
    wasReading = st.reading;
    st.closed = true;
    // Only `done`: a reader on another thread may be inside the parser.
    complete = st.done;
    failed = st.err.has_value();
    continueOwed = st.expectContinue && !st.sentContinue;
  }
  if (complete && !failed) return true;
  if (failed || wasReading || continueOwed) return false;
  std::vector<char> scratch(16 << 10);
  size_t total = 0;
  while (total <= kMaxDiscard) {
    auto r = st.pull(scratch.data(), scratch.size());
    if (!r) return false;
    if (*r == 0) return st.parser.is_done();
    total += *r;
  }
  return false;
}

// A request head read, or why not: a raw reply for the client (empty when
// the connection just ends) and an error text for warnings.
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

std::string errorReply(int code, std::string_view status, std::string_view detail) {
  constexpr std::string_view kErrorHeaders = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  std::string line = fmt::format("{} {}", code, status);
  if (!detail.empty()) line += fmt::format(": {}", detail);
  return "HTTP/1.1 " + line + std::string(kErrorHeaders) + line;
}

// Reads the next request head. Plain connections get Go's server checks and
// its error replies; inside a tunnel a bad request only ends the tunnel.
std::expected<Incoming, ReadFailure> readRequest(const std::shared_ptr<ClientIO>& io, bool tunnel) {
  auto st = std::make_shared<BodyState>();
  st->io = io;
  st->parser.header_limit(kHeadLimit);
  st->parser.body_limit(boost::none);
  ReadStream stream(&io->rs);
  error_code ec;
  io->rs.err.reset();
  try {
    http::read_header(stream, io->buffer, st->parser, ec);
  } catch (const std::length_error&) {
    // One field longer than Beast can hold (64 KiB): as good as too large.
    ec = http::error::header_limit;
  } catch (const std::exception&) {
    ec = http::error::bad_value;
  }
  if (ec) {
    if (io->rs.err || ec == http::error::end_of_stream || ec == net::error::eof) {
      return std::unexpected(ReadFailure{"", io->rs.err ? io->rs.err->text() : "EOF"});
    }
    if (ec == http::error::header_limit) {
      return std::unexpected(ReadFailure{errorReply(431, "Request Header Fields Too Large", ""),
                                         "http: request header too large"});
    }
    if (ec == http::error::partial_message) return std::unexpected(ReadFailure{errorReply(400, "Bad Request", ""), "unexpected EOF"});
    if (ec == http::error::bad_transfer_encoding || ec == http::error::bad_content_length ||
        ec == http::error::multiple_content_length) {
      return std::unexpected(ReadFailure{errorReply(400, "Bad Request", ""), "http: conflicting or invalid message length"});
    }
    return std::unexpected(ReadFailure{errorReply(400, "Bad Request", ""), "malformed HTTP request"});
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

  std::vector<std::string> hosts, te;
  for (const auto& f : msg) {
    std::string_view name = f.name_string();
    if (base::equalFold(name, "host")) {
      hosts.emplace_back(f.value());
      continue;
    }
    if (base::equalFold(name, "transfer-encoding")) {
      te.emplace_back(f.value());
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
  if (!te.empty() && in.version >= 11 && (te.size() != 1 || !base::equalFold(trimOWS(te[0]), "chunked"))) {
    constexpr std::string_view kUnsupported =
        "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
        "Unsupported transfer encoding";
    return std::unexpected(ReadFailure{std::string(kUnsupported), "unsupported transfer encoding"});
  }

  bool authority = req.method == "CONNECT" && !in.target.starts_with("/");
  auto u = base::Url::parseRequestURI(authority ? "http://" + in.target : in.target);
  if (!u) return std::unexpected(ReadFailure{errorReply(400, "Bad Request", ""), u.error().text()});
  req.url = std::move(*u);
  if (authority) req.url.scheme.clear();
  req.host = req.url.host;
  if (req.host.empty() && !hosts.empty()) req.host = hosts[0];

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
  std::string expect = req.header.get("Expect");
  if (hasToken(std::span<const std::string>(&expect, 1), "100-continue")) {
    if (in.version >= 11 && req.body) st->expectContinue = true;
  } else if (!expect.empty() && !tunnel) {
    return std::unexpected(ReadFailure{
        "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", "expectation failed"});
  }
  return in;
}

// Ends a connection after a reply without losing the reply: the sending
// side is closed first, and what the client still sends is read away for a
// moment, since closing with unread input makes the kernel reset the
// connection and the reply may never be read.
void lingerClose(Conn& c) {
  c.closeWrite();
  c.setDeadline(Clock::now() + std::chrono::milliseconds(500));
  char scratch[4096];
  for (int i = 0; i < 256; ++i) {
    auto r = c.read(scratch, sizeof scratch);
    if (!r || *r == 0) break;
  }
  c.close();
}

// Copies one direction of a relay until its end, then passes the end on.
template <class Read, class Write, class End>
void pump(Read read, Write write, End end) {
  std::vector<char> buf(kRelayChunk);
  for (;;) {
    auto n = read(buf.data(), buf.size());
    if (!n || *n == 0) break;
    if (!write(std::string_view(buf.data(), *n))) break;
  }
  end();
}

// One direction of a tunnel: inside the kernel while both ends are plain
// TCP, through a buffer otherwise.
void relayConn(Conn& from, Conn& to) {
  std::vector<char> buf;
  for (;;) {
    if (auto moved = from.spliceTo(to, 1 << 20)) {
      if (!*moved || **moved == 0) break;
      continue;
    }
    if (buf.empty()) buf.resize(kRelayChunk);
    auto n = from.read(buf.data(), buf.size());
    if (!n || *n == 0) break;
    if (!to.write(std::string_view(buf.data(), *n))) break;
  }
  to.closeWrite();
}

// ---------------------------------------------------------------------------

class StderrLogger : public Logger {
 public:
  void Printf(std::string_view format, std::span<const LogArg> args) override {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
    std::string line = stamp + formatf(format, args);
    if (line.back() != '\n') line.push_back('\n');
    std::lock_guard l(mu_);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  std::mutex mu_;
};

enum ConnStateKind { kIdle, kActive, kHijacked };

struct Tracked {
  std::shared_ptr<Conn> conn;
  std::atomic<int> state{kIdle};
};

struct ReqInfo {
  std::string method;
  unsigned version = 11;
  bool close = false;
};

}  // namespace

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

  ProxyCtx newCtx() {
    ProxyCtx ctx;
    ctx.session = ++session;
    ctx.logger_ = opts.logger;
    return ctx;
  }

  void setState(Tracked& t, ConnStateKind s) {
    t.state = s;
    if (shutting) {
      std::lock_guard l(mu);
      stateCv.notify_all();
    }
  }

  base::Result<Response> defaultRoundTrip(Request req) {
    std::call_once(transportOnce, [this] {
      if (opts.transport) {
        transport = opts.transport;
        return;
      }
      auto t = Transport::create(TransportOptions{});
      if (t) transport = std::move(*t);
      else transportErr = t.error();
    });
    if (!transport) {
      if (req.body) req.body->close();
      return std::unexpected(transportErr.value_or(base::Error("no transport")));
    }
    return transport->roundTrip(std::move(req));
  }

  void serveConn(std::shared_ptr<Tracked> t);
  bool handleRequest(const std::shared_ptr<ClientIO>& io, Incoming in, const std::string& tunnelHost,
                     Tracked* tr);
  bool writeResponse(const std::shared_ptr<ClientIO>& io, const ReqInfo& ri, Response& resp, bool tunnel,
                     Tracked* tr);
  void handleConnect(const std::shared_ptr<ClientIO>& io, Incoming in);
  void serveTunnel(const std::shared_ptr<ClientIO>& io, const std::string& host, const std::string& scheme);
  base::Result<std::unique_ptr<Conn>> dialTunnel(const std::string& target);
  bool isSelf(const base::Url& proxy);
};

void ProxyCtx::warnf(std::string_view format, std::initializer_list<LogArg> args) const {
  if (!logger_) return;
  std::string f = "[%03d] WARN: ";
  f.append(format);
  f.push_back('\n');
  std::vector<LogArg> all;
  all.reserve(args.size() + 1);
  all.emplace_back(static_cast<int64_t>(session & 0xFFFF));
  all.insert(all.end(), args.begin(), args.end());
  logger_->Printf(f, all);
}

// ---------------------------------------------------------------------------
// Listener

base::Result<std::shared_ptr<Listener>> Listener::listen(std::string_view addr) {
  auto fail = [&](const std::string& cause) {
    return std::unexpected(base::Error(fmt::format("listen tcp {}: {}", addr, cause)));
  };
  auto hp = base::splitHostPort(addr);
  if (!hp) return fail(hp.error().text());
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  std::string host = hp->host;
  bool any = host.empty();
  if (any) {
    host = "::";
    hints.ai_family = AF_INET6;
    hints.ai_flags |= AI_NUMERICHOST;
  }
  addrinfo* res = nullptr;
  std::string port = hp->port.empty() ? "0" : hp->port;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0 && any) {
    host = "0.0.0.0";
    hints.ai_family = AF_INET;
    rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  }
  if (rc != 0) return fail("lookup " + hp->host + ": " + (rc == EAI_NONAME ? std::string("no such host") : ::gai_strerror(rc)));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, ::freeaddrinfo);
  // Go prefers the first IPv4 address of a name.
  addrinfo* pick = res;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;
      break;
    }
  }
  int fd = ::socket(pick->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + base::errnoText(errno));
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (pick->ai_family == AF_INET6 && any) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd, pick->ai_addr, pick->ai_addrlen) != 0) {
    int e = errno;
    ::close(fd);
    return fail("bind: " + base::errnoText(e));
  }
  if (::listen(fd, 4096) != 0) {
    int e = errno;
    ::close(fd);
    return fail("listen: " + base::errnoText(e));
  }
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    int e = errno;
    ::close(fd);
    return fail("eventfd: " + base::errnoText(e));
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  char buf[INET6_ADDRSTRLEN] = {};
  std::string text;
  if (ss.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    text = base::joinHostPort(buf, std::to_string(ntohs(in->sin_port)));
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    text = base::joinHostPort(buf, std::to_string(ntohs(in6->sin6_port)));
  }
  return std::shared_ptr<Listener>(new Listener(fd, wake, std::move(text)));
}

Listener::~Listener() {
  ::close(fd_);
  ::close(wake_);
}

void Listener::close() {
  if (closed_.exchange(true)) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t r = ::write(wake_, &one, sizeof one);
  ::shutdown(fd_, SHUT_RDWR);
}

base::Result<std::unique_ptr<Conn>> Listener::accept() {
  for (;;) {
    if (closed_) return std::unexpected(base::Error("accept tcp " + addr_ + ": use of closed network connection"));
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      auto c = Conn::adopt(fd);
      if (!c) ::close(fd);
      return c;
    }
    int e = errno;
    if (e == EINTR || e == ECONNABORTED) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      ::poll(p, 2, -1);
      continue;
    }
    base::Error err("accept tcp " + addr_ + ": accept4: " + base::errnoText(e),
                    (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) ? &kTemporary : nullptr);
    return std::unexpected(err);
  }
}

// ---------------------------------------------------------------------------
// Server

std::shared_ptr<ProxyServer> ProxyServer::create(ProxyOptions opts) {
  std::shared_ptr<ProxyServer> s(new ProxyServer());
  s->impl_ = std::make_shared<Impl>();
  if (!opts.logger) opts.logger = std::make_shared<StderrLogger>();
  s->impl_->opts = std::move(opts);
  const char* env = std::getenv("HTTPS_PROXY");
  if (env == nullptr || *env == '\0') env = std::getenv("https_proxy");
  if (env != nullptr && *env != '\0') {
    // Like Go's proxy engine: a value that does not parse, or names a
    // scheme other than http or https, leaves tunnels direct.
    if (auto u = base::Url::parse(env); u && (u->scheme.empty() || u->scheme == "http" || u->scheme == "https")) {
      if (u->scheme.empty()) u->scheme = "http";
      s->tunnelProxy_ = *u;
      s->impl_->tunnelProxy = *u;
    }
  }
  return s;
}

void ProxyServer::onConnect(ConnectHook hook) { impl_->connectHook = std::move(hook); }
void ProxyServer::onRequest(RequestHandler handler) { impl_->handlers.push_back(std::move(handler)); }

size_t ProxyServer::connections() const { return impl_->live->load(); }

base::Result<void> ProxyServer::serve(std::shared_ptr<Listener> ln) {
  auto im = impl_;
  {
    std::lock_guard l(im->mu);
    im->listener = ln;
    im->listenAddr = ln->addr();
  }
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    if (im->shutting) return std::unexpected(base::Error(std::string(kServerClosed.name), &kServerClosed));
    auto c = ln->accept();
    if (!c) {
      if (im->shutting || ln->closed()) return std::unexpected(base::Error(std::string(kServerClosed.name), &kServerClosed));
      if (c.error().is(kTemporary)) {
        backoff = backoff.count() == 0 ? std::chrono::milliseconds(5) : std::min(backoff * 2, std::chrono::milliseconds(1000));
        LogArg args[] = {c.error(), base::formatDuration(std::chrono::duration_cast<base::Duration>(backoff))};
        im->opts.logger->Printf("http: Accept error: %v; retrying in %v", args);
        std::this_thread::sleep_for(backoff);
        continue;
      }
      return std::unexpected(c.error());
    }
    backoff = std::chrono::milliseconds(0);
    auto t = std::make_shared<Tracked>();
    t->conn = std::shared_ptr<Conn>(std::move(*c));
    {
      std::lock_guard l(im->mu);
      im->tracked.push_back(t);
    }
    ++*im->live;
    try {
      std::thread([im, t, live = im->live]() mutable {
        im->serveConn(std::move(t));
        im.reset();
        --*live;
      }).detach();
    } catch (const std::system_error&) {
      t->conn->close();
      std::lock_guard l(im->mu);
      im->tracked.remove(t);
      --*im->live;
    }
  }
}

base::Result<void> ProxyServer::shutdown(std::chrono::milliseconds limit) {
  auto im = impl_;
  im->shutting = true;
  std::shared_ptr<Listener> ln;
  {
    std::lock_guard l(im->mu);
    ln = im->listener;
  }
  if (ln) ln->close();
  auto deadline = Clock::now() + limit;
  std::unique_lock l(im->mu);
  for (;;) {
    bool quiet = true;
    for (auto& t : im->tracked) {
      int s = t->state.load();
      if (s == kIdle) t->conn->close();
      else if (s == kActive) quiet = false;
    }
    if (quiet) return {};
    if (Clock::now() >= deadline) return std::unexpected(base::Error("context deadline exceeded", &kTimeout));
    // Woken by every change of state; the timeout only bounds a missed one.
    im->stateCv.wait_until(l, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
  }
}

void ProxyServer::Impl::serveConn(std::shared_ptr<Tracked> t) {
  struct Done {
    Impl* im;
    std::shared_ptr<Tracked> t;
    ~Done() {
      {
        std::lock_guard l(im->mu);
        im->tracked.remove(t);
        im->stateCv.notify_all();
      }
    }
  } done{this, t};
  auto io = std::make_shared<ClientIO>(t->conn);
  for (;;) {
    setState(*t, kIdle);
    if (shutting) break;
    auto in = readRequest(io, false);
    if (!in) {
      if (!in.error().reply.empty()) {
        (void)io->conn->write(in.error().reply);
        lingerClose(*io->conn);
      }
      break;
    }
    if (in->req.method == "CONNECT") {
      setState(*t, kHijacked);
      handleConnect(io, std::move(*in));
      io->conn->close();
      return;
    }
    setState(*t, kActive);
    if (!handleRequest(io, std::move(*in), "", t.get())) break;
  }
  io->conn->close();
}

bool ProxyServer::Impl::handleRequest(const std::shared_ptr<ClientIO>& io, Incoming in, const std::string& tunnelHost,
                                      Tracked* tr) {
  bool tunnel = !tunnelHost.empty();
  ProxyCtx ctx = newCtx();
  ctx.tunnelHost = tunnelHost;
  Request& req = in.req;
  ReqInfo ri{req.method, in.version, req.close};
  std::shared_ptr<BodyState> body = in.body;
  {
    std::lock_guard l(io->writeMu);
    io->headWritten = false;
  }

  auto simple = [&](int code, std::string text) {
    Response r;
    r.statusCode = code;
    r.header.set("Content-Type", "text/plain; charset=utf-8");
    r.header.set("X-Content-Type-Options", "nosniff");
    text.push_back('\n');
    r.contentLength = static_cast<int64_t>(text.size());
    r.body = stringBody(std::move(text));
    return r;
  };

  std::optional<Response> resp;
  if (!tunnel && !req.url.isAbs()) {
    resp = simple(500, std::string(kNonProxy));
  } else {
    for (auto& h : handlers) {
      if (auto r = h(req, ctx)) {
        resp = std::move(*r);
        break;
      }
    }
    if (!resp) {
      bool ws = isWebSocket(req.header);
      if (!opts.keepAcceptEncoding) req.header.del("Accept-Encoding");
      req.header.del("Proxy-Connection");
      req.header.del("Proxy-Authenticate");
      req.header.del("Proxy-Authorization");
      if (!ws) req.header.del("Connection");
      base::Result<Response> r = ctx.roundTrip ? ctx.roundTrip(std::move(req), ctx) : defaultRoundTrip(std::move(req));
      if (!r) {
        if (tunnel) {
          ctx.warnf("Cannot read response from mitm'd server %v", {r.error()});
          settle(*body);
          return false;
        }
        resp = simple(500, r.error().text());
      } else {
        resp = std::move(*r);
      }
    }
  }
  if (!resp->body) resp->body = stringBody("");
  bool keep = writeResponse(io, ri, *resp, tunnel, tr);
  bool clean = settle(*body);
  if (keep && !clean) {
    lingerClose(*io->conn);
    return false;
  }
  if (!keep) return false;
  return true;
}

bool ProxyServer::Impl::writeResponse(const std::shared_ptr<ClientIO>& io, const ReqInfo& ri, Response& resp,
                                      bool tunnel, Tracked* tr) {
  Conn& conn = *io->conn;
  int code = resp.statusCode;
  bool is11 = tunnel || ri.version >= 11;
  std::string head;
  head.reserve(512);
  head += is11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  std::string_view text = statusText(code);
  if (tunnel && !resp.status.empty()) {
    // Inside a tunnel the origin's own reason phrase goes back.
    std::string_view st = resp.status;
    std::string prefix = std::to_string(code) + " ";
    head += prefix;
    if (st.starts_with(prefix)) head += st.substr(prefix.size());
    head += "\r\n";
  } else if (!text.empty()) {
    head += fmt::format("{} {}\r\n", code, text);
  } else {
    head += fmt::format("{:03d} status code {}\r\n", code, code);
  }

  bool upgrade = code == 101;
  bool bodyless = ri.method == "HEAD" || (code >= 100 && code < 200) || code == 204 || code == 304;
  auto connValues = resp.header.values("Connection");
  // A stopping server ends its plain connections after their answer;
  // tunnels are not its to end.
  bool closeAfter = ri.close || hasToken(connValues, "close") || (!tunnel && shutting.load());
  enum { kNone, kLength, kChunked, kToEOF } framing;
  if (bodyless || upgrade) framing = kNone;
  else if (resp.contentLength >= 0) framing = kLength;
  else if (is11) framing = kChunked;
  else {
    framing = kToEOF;
    closeAfter = true;
  }
  bool closeToken = hasToken(connValues, "close");
  std::string scratch;
  for (const auto& f : resp.header.fields()) {
    // A name that is not a token (an edited header, say) would break the
    // head; such fields are dropped, as Go's server drops them.
    if (f.name == "Transfer-Encoding" || !base::isToken(f.name)) continue;
    if (f.name == "Content-Length" && framing != kNone) continue;
    if (f.name == "Connection" && closeAfter && !closeToken && !upgrade) continue;
    for (const std::string& v : f.values) {
      head += f.name;
      head += ": ";
      head += safeValue(v, scratch);
      head += "\r\n";
    }
  }
  if (framing == kLength || (ri.method == "HEAD" && resp.contentLength >= 0 && !resp.header.has("Content-Length"))) {
    head += fmt::format("Content-Length: {}\r\n", resp.contentLength);
  }
  if (framing == kChunked) head += "Transfer-Encoding: chunked\r\n";
  if (!upgrade) {
    if (closeAfter && !closeToken && is11) head += "Connection: close\r\n";
    if (!closeAfter && ri.version == 10 && !hasToken(connValues, "keep-alive")) head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";

  auto writeHead = [&](std::string_view data) {
    std::lock_guard l(io->writeMu);
    io->headWritten = true;
    return conn.write(data).has_value();
  };

  std::shared_ptr<Body> body(std::move(resp.body));
  if (upgrade) {
    if (tr) setState(*tr, kHijacked);
    if (!writeHead(head)) {
      body->close();
      return false;
    }
    // Whatever the client sent behind its handshake goes first, then the
    // two directions run until each side has ended.
    std::string early = io->takeBuffered();
    auto client = io->conn;
    std::thread up;
    auto upstreamward = [client, body, early = std::move(early)] {
      if (!early.empty() && !body->write(early)) {
        body->closeWrite();
        return;
      }
      pump([&](char* b, size_t n) { return client->read(b, n); },
           [&](std::string_view d) { return body->write(d).has_value(); }, [&] { body->closeWrite(); });
    };
    try {
      up = std::thread(upstreamward);
    } catch (const std::system_error&) {
      body->close();
      return false;
    }
    pump([&](char* b, size_t n) { return body->read(b, n); },
         [&](std::string_view d) { return client->write(d).has_value(); }, [&] { client->closeWrite(); });
    up.join();
    body->close();
    return false;
  }

  if (framing == kNone || (framing == kLength && resp.contentLength == 0)) {
    bool ok = writeHead(head);
    body->close();
    return ok && !closeAfter;
  }

  if (io->relay.empty()) io->relay.resize(kChunkPrefix + kRelayChunk + 2);
  char* data = io->relay.data() + kChunkPrefix;
  int64_t remaining = framing == kLength ? resp.contentLength : -1;
  bool first = true;
  bool ok = false;
  for (;;) {
    if (!first && remaining > 0) {
      if (auto moved = body->spliceTo(conn, static_cast<size_t>(remaining))) {
        if (!*moved || **moved == 0) break;
        remaining -= static_cast<int64_t>(**moved);
        if (remaining == 0) {
          ok = true;
          break;
        }
        continue;
      }
    }
    size_t want = kRelayChunk;
    if (remaining >= 0) want = static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(want)));
    auto n = body->read(data, want);
    if (!n) break;  // never end a body that failed as if it were whole
    if (*n == 0) {
      if (remaining > 0) break;
      std::string_view tail = framing == kChunked ? "0\r\n\r\n" : "";
      if (first) {
        head += tail;
        ok = writeHead(head);
      } else {
        ok = conn.write(tail).has_value();
      }
      break;
    }
    std::string_view out(data, *n);
    if (framing == kChunked) {
      char line[kChunkPrefix];
      int len = std::snprintf(line, sizeof line, "%zx\r\n", *n);
      char* start = data - len;
      std::memcpy(start, line, static_cast<size_t>(len));
      data[*n] = '\r';
      data[*n + 1] = '\n';
      out = std::string_view(start, *n + static_cast<size_t>(len) + 2);
    }
    bool wrote;
    if (first) {
      head.append(out);
      wrote = writeHead(head);
      first = false;
    } else {
      wrote = conn.write(out).has_value();
    }
    if (!wrote) break;
    if (remaining > 0) {
      remaining -= static_cast<int64_t>(*n);
      if (remaining == 0) {
        ok = true;
        break;
      }
    }
  }
  body->close();
  if (!ok) return false;
  if (framing == kToEOF) {
    lingerClose(conn);
    return false;
  }
  return !closeAfter;
}

void ProxyServer::Impl::handleConnect(const std::shared_ptr<ClientIO>& io, Incoming in) {
  ProxyCtx ctx = newCtx();
  std::string host = in.req.url.host;
  ConnectAction act;
  if (connectHook) act = connectHook(host, ctx);
  const std::string& proto = in.req.proto;
  auto client = io->conn;
  auto httpError = [&](const std::string& text) {
    (void)client->write(
        fmt::format("HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n\r\n{}", text.size(), text));
    client->close();
  };

  if (act.kind == ConnectAction::kTunnel) {
    std::string target = host;
    if (!hasPort(target)) target += ":80";
    auto up = dialTunnel(target);
    if (!up) {
      ctx.warnf("Error dialing to %s: %s", {target, up.error().text()});
      httpError(up.error().text());
      return;
    }
    std::shared_ptr<Conn> target_(std::move(*up));
    if (!client->write(proto + " 200 Connection established\r\n\r\n")) {
      target_->close();
      return;
    }
    std::string early = io->takeBuffered();
    if (!early.empty() && !target_->write(early)) {
      target_->close();
      return;
    }
    std::thread t;
    try {
      t = std::thread([client, target_] { relayConn(*client, *target_); });
    } catch (const std::system_error&) {
      target_->close();
      return;
    }
    relayConn(*target_, *client);
    t.join();
    target_->close();
    return;
  }

  if (!client->write(proto + " 200 OK\r\n\r\n")) return;
  if (std::string early = io->takeBuffered(); !early.empty()) client->unread(early);
  auto b = client->peekByte();
  if (!b || *b < 0) return;
  if (*b != 0x16) {
    serveTunnel(io, host, "http");
    return;
  }
  base::Result<KeyPair> leaf = act.tls ? act.tls(host, ctx) : std::unexpected(base::Error("no certificate source"));
  if (!leaf) {
    ctx.warnf("Cannot sign host certificate with provided CA: %s", {leaf.error().text()});
    httpError(leaf.error().text());
    return;
  }
  auto sctx = serverContext();
  if (!sctx) {
    ctx.warnf("Cannot handshake client %v %v", {host, sctx.error()});
    return;
  }
  auto h = client->accept(*sctx, [&](SSL* ssl) { return useKeyPair(ssl, *leaf); });
  if (!h) {
    ctx.warnf("Cannot handshake client %v %v", {host, h.error()});
    return;
  }
  serveTunnel(io, host, "https");
}

void ProxyServer::Impl::serveTunnel(const std::shared_ptr<ClientIO>& io, const std::string& host,
                                    const std::string& scheme) {
  for (;;) {
    auto in = readRequest(io, true);
    if (!in) {
      const std::string& why = in.error().text;
      if (!io->rs.err && why != "EOF") {
        ProxyCtx ctx = newCtx();
        ctx.warnf("Cannot read TLS request from mitm'd client %v %v", {host, base::Error(why)});
      }
      return;
    }
    // The target was relative: the URL comes from the Host header, or from
    // the CONNECT when there is none.
    if (!(in->req.url.isAbs() && in->req.url.scheme == scheme)) {
      std::string authority = !in->req.host.empty() ? in->req.host : host;
      auto u = base::Url::parse(scheme + "://" + authority + in->target);
      if (!u) {
        ProxyCtx ctx = newCtx();
        ctx.warnf("Illegal URL %s", {scheme + "://" + authority + in->target});
        return;
      }
      in->req.url = std::move(*u);
      if (in->req.host.empty()) in->req.host = in->req.url.host;
    }
    if (!handleRequest(io, std::move(*in), host, nullptr)) return;
  }
}

bool ProxyServer::Impl::isSelf(const base::Url& proxy) {
  std::string own;
  {
    std::lock_guard l(mu);
    own = listenAddr;
  }
  auto ownHP = base::splitHostPort(own);
  if (!ownHP) return false;
  std::string port = proxy.port().empty() ? (proxy.scheme == "https" ? "443" : "80") : proxy.port();
  if (port != ownHP->port) return false;
  auto ownIP = base::parseIP(ownHP->host);
  bool ownAny = ownIP && ownIP->isUnspecified();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(proxy.hostname().c_str(), port.c_str(), &hints, &res) != 0) return false;
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, ::freeaddrinfo);
  // The addresses of this machine, for a listener on every interface.
  std::vector<std::string> local;
  if (ownAny) {
    ifaddrs* ifs = nullptr;
    if (::getifaddrs(&ifs) == 0) {
      for (ifaddrs* i = ifs; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr) continue;
        char buf[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET) {
          ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
          ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, buf, sizeof buf);
        } else {
          continue;
        }
        local.emplace_back(buf);
      }
      ::freeifaddrs(ifs);
    }
  }
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, buf, sizeof buf);
    } else if (ai->ai_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    auto ip = base::parseIP(buf);
    if (!ip) continue;
    base::IPAddr a = ip->is4In6() ? ip->unmap() : *ip;
    if (ownIP && !ownAny) {
      base::IPAddr o = ownIP->is4In6() ? ownIP->unmap() : *ownIP;
      if (a == o) return true;
      continue;
    }
    if (a.isLoopback() || a.isUnspecified()) return true;
    for (const std::string& l : local) {
      if (auto li = base::parseIP(l); li && (li->is4In6() ? li->unmap() : *li) == a) return true;
    }
  }
  return false;
}

base::Result<std::unique_ptr<Conn>> ProxyServer::Impl::dialTunnel(const std::string& target) {
  if (!tunnelProxy) return Conn::dial(target, DialOptions{});
  const base::Url& px = *tunnelProxy;
  if (px.scheme == "https") {
    return std::unexpected(base::Error("proxyconnect tcp: an https:// proxy in HTTPS_PROXY is not supported"));
  }
  // A proxy that names this very listener would dial itself over and over,
  // each turn one more connection, until no descriptor is left.
  if (isSelf(px)) {
    return std::unexpected(base::Error(fmt::format(
        "proxyconnect tcp: HTTPS_PROXY ({}) names this proxy's own listener ({}); set it to another proxy or unset it",
        px.host, listenAddr)));
  }
  return dialVia(px, target, DialOptions{});
}


}  // namespace pelwin::engine
