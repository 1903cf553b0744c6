#include "engine/serving.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/duration.h"

namespace pelwin::engine {
namespace {

constexpr std::string_view kNonProxy = "This is a proxy server. Does not respond to non-proxy requests.";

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

// A plain-text answer of the engine's own.
Response simple(int code, std::string text) {
  Response r;
  r.statusCode = code;
  r.header.set("Content-Type", "text/plain; charset=utf-8");
  r.header.set("X-Content-Type-Options", "nosniff");
  text.push_back('\n');
  r.contentLength = static_cast<int64_t>(text.size());
  r.body = stringBody(std::move(text));
  return r;
}

}  // namespace

ProxyCtx ProxyServer::Impl::newCtx() {
  ProxyCtx ctx;
  ctx.session = ++session;
  ctx.logger_ = opts.logger;
  return ctx;
}

void ProxyServer::Impl::setState(Tracked& t, ConnStateKind s) {
  t.state = s;
  if (shutting) {
    std::lock_guard l(mu);
    stateCv.notify_all();
  }
}

base::Result<Response> ProxyServer::Impl::defaultRoundTrip(Request req) {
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
    return base::fail(transportErr.value_or(base::Error("no transport")));
  }
  return transport->roundTrip(std::move(req));
}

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
  raiseDescriptorLimit();
  // Failures that pass (descriptors or memory short, one connection that
  // could not be set up) are waited out, longer each time in a row, as Go's
  // server does; the connection in question is lost, the server is not.
  auto backoff = std::chrono::milliseconds(0);
  auto temporary = [&](const base::Error& e) {
    backoff = backoff.count() == 0 ? std::chrono::milliseconds(5) : std::min(backoff * 2, std::chrono::milliseconds(1000));
    LogArg args[] = {e, base::formatDuration(std::chrono::duration_cast<base::Duration>(backoff))};
    im->opts.logger->Printf("http: Accept error: %v; retrying in %v", args);
    std::this_thread::sleep_for(backoff);
  };
  for (;;) {
    if (im->shutting) return base::fail(base::Error(std::string(kServerClosed.name), &kServerClosed));
    auto c = ln->accept();
    if (!c) {
      if (im->shutting || ln->closed()) return base::fail(base::Error(std::string(kServerClosed.name), &kServerClosed));
      if (c.error().is(kTemporary)) {
        temporary(c.error());
        continue;
      }
      return base::fail(c.error());
    }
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
    } catch (const std::system_error& e) {
      t->conn->close();
      {
        std::lock_guard l(im->mu);
        im->tracked.remove(t);
      }
      --*im->live;
      temporary(base::Error(fmt::format("accept tcp {}: cannot start the connection's thread: {}", ln->addr(), e.what())));
      continue;
    }
    backoff = std::chrono::milliseconds(0);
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
    if (Clock::now() >= deadline) return base::fail(base::Error("context deadline exceeded", &kTimeout));
    // Woken by every change of state; the timeout only bounds a missed one.
    im->stateCv.wait_until(l, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
  }
}

void ProxyServer::closeAll(const base::Error& cause) {
  auto im = impl_;
  std::lock_guard l(im->mu);
  for (auto& t : im->tracked) {
    t->conn->abort(cause);
    std::lock_guard p(t->mu);
    if (t->peer) t->peer->abort(cause);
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
    auto in = readRequest(io, false, opts.headTimeout);
    if (!in) {
      if (!in.error().reply.empty()) {
        (void)io->conn->write(in.error().reply);
        lingerClose(*io->conn);
      }
      break;
    }
    if (in->req.method == "CONNECT") {
      setState(*t, kHijacked);
      handleConnect(io, std::move(*in), t.get());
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
  // The body taken back; whoever records the exchange learns how it ended.
  auto settled = [&] {
    bool clean = settle(*body);
    if (ctx.onBodyEnd) {
      auto fault = bodyFault(*body);
      ctx.onBodyEnd(fault ? &*fault : nullptr);
    }
    return clean;
  };
  {
    std::lock_guard l(io->writeMu);
    io->headWritten = false;
  }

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
      // The exchange ends when the client leaves.
      req.client = io->conn;
      base::Result<Response> r = ctx.roundTrip ? ctx.roundTrip(std::move(req), ctx) : defaultRoundTrip(std::move(req));
      if (!r && (r.error().is(kClientGone) || r.error().is(kStopped))) {
        // Nobody is left to answer.
        settled();
        return false;
      }
      if (!r && r.error().is(kTrailersTooLarge)) {
        // The client is told as it is told of a head too large.
        settled();
        (void)io->conn->write(errorReply(431, "Request Header Fields Too Large", ""));
        lingerClose(*io->conn);
        return false;
      }
      if (!r) {
        resp = simple(500, r.error().text());
        if (tunnel) {
          // A browser shown a closed connection retries and never says
          // why; the answer says why, and the tunnel ends after it.
          ctx.warnf("Cannot read response from mitm'd server %v", {r.error()});
          resp->header.set("Connection", "close");
        }
      } else {
        resp = std::move(*r);
      }
    }
  }
  if (!resp->body) resp->body = stringBody("");
  // A body no round trip took is nobody's to read on.
  in.req.body.reset();
  bool keep = writeResponse(io, ri, *resp, tunnel, tr);
  bool clean = settled();
  if (keep && !clean) {
    lingerClose(*io->conn);
    return false;
  }
  if (!keep) return false;
  return true;
}

}  // namespace pelwin::engine
