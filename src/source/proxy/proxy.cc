#include "source/proxy/proxy.h"

#include <condition_variable>
#include <thread>

#include "base/url.h"
#include "source/proxy/action.h"
#include "source/proxy/capture.h"
#include "source/proxy/trace.h"

namespace pelwin::proxy {

struct Proxy::Core {
  proxy::CA ca;
  engine::KeyPair caPair;
  std::shared_ptr<Allowlist> allow;
  size_t max = kMaxCapture;
  std::shared_ptr<bp::Registry> bpReg;
  std::shared_ptr<engine::Transport> upstream;
  std::optional<base::Error> upstreamErr;

  std::mutex sinkMu;
  std::shared_ptr<FlowQueue> sink;

  // Records alive: made and not yet let go of. A record is let go of after
  // it finished (or when its round trip never ran), so once none is left
  // every flow there was to offer has been offered.
  std::atomic<int64_t> open{0};

  void set(std::shared_ptr<FlowQueue> q) {
    std::lock_guard l(sinkMu);
    sink = std::move(q);
  }

  // Offers the flow without waiting; a full or closed queue, or none, drops
  // it without a word.
  void emit(std::shared_ptr<capture::Flow> f) {
    std::shared_ptr<FlowQueue> q;
    {
      std::lock_guard l(sinkMu);
      q = sink;
    }
    if (q) (void)q->tryPush(std::move(f));
  }
};

namespace {

// Flow numbers for the life of the process, handed out as records finish.
std::atomic<int64_t> nextID{0};

struct actionInfo {
  std::string action;
  int64_t from = 0;
};

// One recorded request, from the recording handler to the end of its
// response body.
struct rec {
  std::shared_ptr<Proxy::Core> p;
  trace tr;
  // The request body is read by the upstream writer's thread, which may
  // still be at it when the record finishes.
  std::mutex reqMu;
  capWriter reqCap;
  bool reqDone = false;
  capWriter respCap;
  std::string method;
  base::Url url;
  std::string proto;
  std::string scheme;
  std::string clientIP;
  base::Header reqHdr;
  int64_t replayedFrom = 0;
  int statusCode = 0;
  std::string respProto;
  std::optional<base::Header> respHdr;
  std::atomic<bool> once{false};
  // An upload on its way (under reqMu): the exchange ends only once the
  // upload has too, since an answer may come before the body is whole and
  // the body may still break off after it.
  bool upOpen = false;
  std::optional<std::string> upErr;  // how the client broke the upload off
  struct Ending {
    std::string err;
    bool clientGone = false;
  };
  std::optional<Ending> held;  // the exchange's end, waiting for the upload's

  rec(std::shared_ptr<Proxy::Core> core, size_t max) : p(std::move(core)), reqCap(max), respCap(max) { ++p->open; }
  ~rec() { --p->open; }

  // The exchange ended, with this error (none: cleanly). A fault of the
  // upload that came first is what the flow says; one that comes later
  // than the end is still waited for, and says it instead of a client that
  // merely went away (the client's leaving is how a broken upload shows on
  // the other connections).
  void end(const std::string& err, bool clientGone = false) {
    std::string text = err;
    {
      std::lock_guard l(reqMu);
      if (upErr) {
        text = *upErr;
      } else if (upOpen) {
        if (!held) held = Ending{err, clientGone};
        return;
      }
    }
    finish(text);
  }
  void end(const base::Error& e) { end(e.text(), e.is(engine::kClientGone)); }

  // A body the server gave up on, or cut when the proxy stopped, broke off
  // through no fault of the client's.
  static bool clientFault(const base::Error& e) {
    return !e.is(engine::kBodyAbandoned) && !e.is(engine::kStopped);
  }

  // The upload reached its end, or broke off with `e`: the first word on it
  // counts, whether from the reading on its way up or from the server that
  // took the body back after the answer.
  void uploadEnded(const base::Error* e) {
    std::string text;
    {
      std::lock_guard l(reqMu);
      if (!upOpen) return;
      upOpen = false;
      if (e && clientFault(*e)) upErr = e->text();
      if (!held) return;
      text = upErr && (held->err.empty() || held->clientGone) ? *upErr : held->err;
    }
    finish(text);
  }

  void finish(const std::string& err) {
    if (once.exchange(true)) return;
    tr.setEnd();
    auto f = std::make_shared<capture::Flow>();
    f->ID = ++nextID;
    f->Started = tr.started();
    f->Duration = tr.duration();
    f->Scheme = scheme;
    f->ClientIP = clientIP;
    f->ServerIP = tr.serverIP();
    f->Error = err;
    f->Timing = tr.timing();
    f->ReplayedFrom = replayedFrom;
    f->Req.Method = method;
    f->Req.URL = url;
    f->Req.Proto = proto;
    f->Resp.StatusCode = statusCode;
    f->Resp.Proto = respProto;
    {
      std::lock_guard l(reqMu);
      reqDone = true;
      auto [body, cut] = reqCap.finish(reqHdr.first("Content-Encoding"));
      f->Req.Body = std::move(body);
      f->Req.BodyTruncated = cut;
    }
    f->Req.Header = std::move(reqHdr);
    if (respHdr) {
      auto [body, cut] = respCap.finish(respHdr->first("Content-Encoding"));
      f->Resp.Body = std::move(body);
      f->Resp.BodyTruncated = cut;
      f->Resp.Header = std::move(*respHdr);
    }
    p->emit(std::move(f));
  }
};

// The request body on its way up: every byte the transport reads is kept
// too. Closing it leaves the client's body to the engine.
class teeBody : public engine::Body {
 public:
  teeBody(std::unique_ptr<engine::Body> inner, std::shared_ptr<rec> r) : inner_(std::move(inner)), r_(std::move(r)) {}
  base::Result<size_t> read(char* buf, size_t n) override {
    auto got = inner_->read(buf, n);
    if (got && *got > 0) {
      std::lock_guard l(r_->reqMu);
      if (!r_->reqDone) r_->reqCap.Write(std::string_view(buf, *got));
    } else if (!got) {
      if (rec::clientFault(got.error())) r_->uploadEnded(&got.error());
    } else if (n > 0) {
      r_->uploadEnded(nullptr);
    }
    return got;
  }
  // What the transport leaves unread the server still reads after the
  // answer, and says how it ended.
  void close() override {}
  bool buffered() const override { return inner_->buffered(); }
  // Past the capture's cap the bytes need not come through here.
  std::optional<engine::Spliced> spliceTo(engine::Conn& dst, size_t max) override {
    {
      std::lock_guard l(r_->reqMu);
      if (!r_->reqDone && r_->reqCap.Keeping()) return std::nullopt;
    }
    auto s = inner_->spliceTo(dst, max);
    if (s && s->n > 0) {
      std::lock_guard l(r_->reqMu);
      if (!r_->reqDone) r_->reqCap.Pass(s->n);
    }
    if (s && s->err && !s->atDestination) {
      if (rec::clientFault(*s->err)) r_->uploadEnded(&*s->err);
    } else if (s && !s->err && s->n == 0 && max > 0) {
      r_->uploadEnded(nullptr);
    }
    return s;
  }

 private:
  std::unique_ptr<engine::Body> inner_;
  std::shared_ptr<rec> r_;
};

// The response body on its way down: kept while it streams, and the record
// finished at its end, at its first failure (with that error), when the
// engine gives it up because the client went away (with that cause), or
// when it is closed, whichever comes first.
class capBody : public engine::Body {
 public:
  capBody(std::unique_ptr<engine::Body> rc, std::shared_ptr<rec> r) : rc_(std::move(rc)), r_(std::move(r)) {}
  base::Result<size_t> read(char* buf, size_t n) override {
    auto got = rc_->read(buf, n);
    if (!got) r_->end(got.error());
    else if (*got > 0) r_->respCap.Write(std::string_view(buf, *got));
    else r_->end("");
    return got;
  }
  void close() override {
    rc_->close();
    r_->end("");
  }
  void abort(const base::Error& cause) override {
    rc_->close();
    r_->end(cause);
  }
  void interrupt(const base::Error& cause) override { rc_->interrupt(cause); }
  // Past the capture's cap the bytes need not come through here; the
  // record ends as a read would end it.
  std::optional<engine::Spliced> spliceTo(engine::Conn& dst, size_t max) override {
    if (r_->respCap.Keeping()) return std::nullopt;
    auto s = rc_->spliceTo(dst, max);
    if (!s) return s;
    if (s->err && !s->atDestination) r_->end(*s->err);
    else if (!s->err && s->n == 0) r_->end("");
    else if (s->n > 0) r_->respCap.Pass(s->n);
    return s;
  }

 private:
  std::unique_ptr<engine::Body> rc_;
  std::shared_ptr<rec> r_;
};

std::shared_ptr<rec> newRec(const std::shared_ptr<Proxy::Core>& p, const engine::Request& req) {
  auto r = std::make_shared<rec>(p, p->max);
  r->scheme = req.url.scheme;
  if (auto hp = base::splitHostPort(req.remoteAddr)) r->clientIP = hp->host;
  else r->clientIP = req.remoteAddr;
  r->reqHdr = req.header;
  r->method = req.method;
  r->url = req.url;
  r->proto = req.proto;
  return r;
}

base::Result<engine::Response> roundTrip(const std::shared_ptr<Proxy::Core>& p, const std::shared_ptr<rec>& r,
                                         engine::Request req) {
  if (req.body) {
    if (req.contentLength > 0) r->reqCap.Reserve(static_cast<uint64_t>(req.contentLength));
    {
      std::lock_guard l(r->reqMu);
      r->upOpen = true;
    }
    req.body = std::make_unique<teeBody>(std::move(req.body), r);
  }
  // The hooks point into the record, which the transport's own threads may
  // still reach after the round trip: the hooks keep it alive.
  req.trace = std::shared_ptr<const engine::ClientTrace>(new engine::ClientTrace(r->tr.attach()),
                                                         [keep = r](const engine::ClientTrace* t) { delete t; });
  if (!p->upstream) {
    if (req.body) req.body->close();
    base::Error e = p->upstreamErr.value_or(base::Error("no upstream transport"));
    r->end(e);
    return base::fail(e);
  }
  auto resp = p->upstream->roundTrip(std::move(req));
  if (!resp) {
    r->end(resp.error());
    return base::fail(resp.error());
  }
  if (p->bpReg) {
    if (auto hit = p->bpReg->Hit(bp::kResponse, r->method, r->url.host, r->url.path, resp->statusCode, resp->header)) {
      if (auto reply = hit->Wait()) resp->header = std::move(*reply);
    }
  }
  r->statusCode = resp->statusCode;
  r->respProto = resp->proto;
  r->respHdr = resp->header;
  if (resp->statusCode == 101) {
    // The upgraded connection is relayed through the body as it is.
    r->end("");
    return resp;
  }
  if (!resp->body) resp->body = engine::stringBody("");
  if (resp->contentLength > 0) r->respCap.Reserve(static_cast<uint64_t>(resp->contentLength));
  resp->body = std::make_unique<capBody>(std::move(resp->body), r);
  return resp;
}

}  // namespace

ProxyOption WithAllowlist(std::shared_ptr<Allowlist> list) {
  return [list = std::move(list)](Proxy& p) { p.core->allow = list; };
}

ProxyOption WithBreakpoints(std::shared_ptr<bp::Registry> reg) {
  return [reg = std::move(reg)](Proxy& p) { p.core->bpReg = reg; };
}

ProxyOption WithClientRejects(gpLogger::RejectFunc reject) {
  return [reject = std::move(reject)](Proxy& p) { p.reject = reject; };
}

base::Result<std::shared_ptr<Proxy>> Proxy::New(std::string_view addr, const std::vector<ProxyOption>& opts) {
  std::shared_ptr<Proxy> p(new Proxy());
  p->core = std::make_shared<Core>();
  p->core->allow = NewAllowlist();
  for (const auto& o : opts) {
    if (o) o(*p);
  }
  if (!p->core->allow) p->core->allow = NewAllowlist();
  std::string dir = p->caDir;
  if (dir.empty()) {
    auto d = DefaultCADir();
    if (!d) return base::fail(d.error());
    dir = *d;
  }
  auto ca = LoadCA(dir);
  if (!ca) return base::fail(ca.error());
  auto pair = ca->TLS();
  if (!pair) return base::fail(pair.error());
  auto ln = engine::Listener::listen(addr.empty() ? std::string_view("127.0.0.1:8080") : addr);
  if (!ln) return base::fail(ln.error());

  auto core = p->core;
  core->ca = std::move(*ca);
  core->caPair = std::move(*pair);
  p->ln = std::move(*ln);
  // One transport serves every round trip: it never keeps a connection, so
  // each request still gets a fresh one of its own, and the system's roots
  // are loaded once instead of per request.
  if (auto t = engine::Transport::create(engine::TransportOptions{.systemRoots = true, .extraRoots = {}, .proxy = {}})) {
    core->upstream = std::move(*t);
  } else {
    core->upstreamErr = t.error();
  }

  auto g = engine::ProxyServer::create(engine::ProxyOptions{
      .logger = std::make_shared<gpLogger>(p->reject), .keepAcceptEncoding = true, .transport = core->upstream});
  // A host's leaf is signed on its first tunnel and kept for the next ones:
  // a key and a signature per tunnel cost more than the handshake itself.
  auto leaves = std::make_shared<LeafCache>(core->caPair);
  engine::TLSSource tlsCfg = [leaves](const std::string& host, engine::ProxyCtx&) { return leaves->get(host); };
  g->onConnect([core, tlsCfg](const std::string& host, engine::ProxyCtx&) {
    if (core->allow->Matches(host)) return engine::ConnectAction{engine::ConnectAction::kTunnel, nullptr};
    return engine::ConnectAction{engine::ConnectAction::kIntercept, tlsCfg};
  });
  g->onRequest([](engine::Request& req, engine::ProxyCtx& ctx) -> std::optional<engine::Response> {
    auto values = req.header.values(ActionHeader);
    if (!values.empty()) {
      Action a = ParseAction(values.front());
      req.header.del(ActionHeader);
      ctx.userData = actionInfo{a.action, a.from};
    }
    return std::nullopt;
  });
  if (core->bpReg) {
    g->onRequest([reg = core->bpReg](engine::Request& req, engine::ProxyCtx&) -> std::optional<engine::Response> {
      if (auto hit = reg->Hit(bp::kRequest, req.method, req.url.host, req.url.path, 0, req.header)) {
        if (auto reply = hit->Wait()) req.header = std::move(*reply);
      }
      return std::nullopt;
    });
  }
  g->onRequest([core](engine::Request& req, engine::ProxyCtx& ctx) -> std::optional<engine::Response> {
    auto r = newRec(core, req);
    if (auto* a = std::any_cast<actionInfo>(&ctx.userData); a && a->action == "replay" && a->from > 0) {
      r->replayedFrom = a->from;
    }
    ctx.userData = r;
    ctx.roundTrip = [core, r](engine::Request q, engine::ProxyCtx&) { return roundTrip(core, r, std::move(q)); };
    ctx.onBodyEnd = [r](const base::Error* fault) { r->uploadEnded(fault); };
    return std::nullopt;
  });
  p->g = std::move(g);
  return p;
}

std::string Proxy::Addr() const { return ln->addr(); }

const CA& Proxy::CA() const { return core->ca; }

size_t Proxy::Connections() const { return g->connections(); }

base::Result<void> Proxy::Run(std::stop_token stop, std::shared_ptr<FlowQueue> queue) {
  core->set(std::move(queue));
  struct Slot {
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<base::Result<void>> result;
  };
  auto slot = std::make_shared<Slot>();
  std::thread server([g = g, ln = ln, slot] {
    auto r = g->serve(ln);
    std::lock_guard l(slot->mu);
    slot->result = std::move(r);
    slot->cv.notify_all();
  });
  {
    std::unique_lock l(slot->mu);
    slot->cv.wait(l, stop, [&] { return slot->result.has_value(); });
    if (slot->result && !stop.stop_requested()) {
      auto r = std::move(*slot->result);
      l.unlock();
      server.join();
      return r;
    }
  }
  (void)g->shutdown(std::chrono::seconds(5));
  // The grace period is over: whatever is still open (tunnels, requests
  // inside them, exchanges that did not end in time) is closed, and the
  // records of those exchanges finish with the reason, in time to be
  // offered before the caller closes the queue. A record held at a
  // response breakpoint finishes only when the window lets it go.
  g->closeAll(base::Error(std::string(engine::kStopped.name), &engine::kStopped));
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
       core->open.load() > 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ln->close();
  server.join();
  return {};
}

}  // namespace pelwin::proxy
