#include "engine/client.h"

#include "base/quote.h"

namespace pelwin::engine {
namespace {

constexpr int kMaxRedirects = 10;

// "Get", "Post": the operation word of Go's url.Error.
std::string urlErrorOp(std::string_view method) {
  if (method.empty()) return "Get";
  std::string out(method);
  for (size_t i = 1; i < out.size(); ++i) {
    char c = out[i];
    if (static_cast<unsigned char>(c) >= 0x80) return std::string(method);
    if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string stripPassword(const base::Url& u) {
  std::string s = u.string();
  if (!u.user || !u.user->has_password) return s;
  std::string auth = u.user->string() + "@";
  size_t at = s.find(auth);
  if (at == std::string::npos) return s;
  return s.replace(at, auth.size(), u.user->username + ":***@");
}

base::Error urlError(std::string_view method, std::string_view url, const base::Error& cause) {
  return base::Error(fmt::format("{} {}: {}", urlErrorOp(method), base::quote(url), cause.text()), cause);
}

bool isDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  // An IPv6 address (and its zone) is never a subdomain of anything.
  if (sub.find_first_of(":%") != std::string_view::npos) return false;
  if (!sub.ends_with(parent) || sub.size() <= parent.size()) return false;
  return sub[sub.size() - parent.size() - 1] == '.';
}

bool sensitive(std::string_view name) {
  return name == "Authorization" || name == "Www-Authenticate" || name == "Cookie" || name == "Cookie2";
}

std::string refererFor(const base::Url& last, const base::Url& next, const std::string& explicitRef) {
  if (last.scheme == "https" && next.scheme == "http") return "";
  if (!explicitRef.empty()) return explicitRef;
  std::string ref = last.string();
  if (last.user) {
    std::string auth = last.user->string() + "@";
    if (size_t at = ref.find(auth); at != std::string::npos) ref.erase(at, auth.size());
  }
  return ref;
}

// A body read after the client's time limit passed says so, as Go's does.
class DeadlineBody : public Body {
 public:
  DeadlineBody(std::unique_ptr<Body> inner, Clock::time_point deadline)
      : inner_(std::move(inner)), deadline_(deadline) {}
  base::Result<size_t> read(char* buf, size_t n) override {
    auto r = inner_->read(buf, n);
    if (!r && Clock::now() >= deadline_) {
      return base::fail(base::Error(
          r.error().text() + " (Client.Timeout or context cancellation while reading body)", r.error()));
    }
    return r;
  }
  void close() override { inner_->close(); }
  void interrupt(const base::Error& cause) override { inner_->interrupt(cause); }
  base::Result<void> write(std::string_view d) override { return inner_->write(d); }
  void closeWrite() override { inner_->closeWrite(); }

 private:
  std::unique_ptr<Body> inner_;
  Clock::time_point deadline_;
};

struct Hop {
  std::string method;
  base::Url url;
  std::string host;
};

// What a chain of redirects keeps of its first request, and what it has
// learnt on the way.
class Chain {
 public:
  explicit Chain(const Request& first)
      : firstMethod_(first.method.empty() ? "GET" : first.method),
        firstHeader_(first.header),
        getBody_(first.getBody),
        firstLength_(first.contentLength),
        // Go's outgoingLength: 0 without a body, the length when known, else -1.
        outgoing_(!first.body ? 0 : (first.contentLength != 0 ? first.contentLength : -1)),
        trace_(first.trace),
        deadline_(first.deadline),
        stop_(first.stop) {}

  const std::optional<Clock::time_point>& deadline() const { return deadline_; }
  bool timedOut() const { return deadline_ && Clock::now() >= *deadline_; }

  // Notes `req` as the chain's next hop; what its round trip failed with.
  void sent(const Request& req) { via_.push_back({req.method.empty() ? "GET" : req.method, req.url, req.host}); }
  base::Error failed(const base::Error& cause) const {
    base::Error e = cause;
    if (timedOut()) e = base::Error(e.text() + " (Client.Timeout exceeded while awaiting headers)", e);
    return failedAt(e);
  }

  // Whether the answer to the last hop is a redirect to follow, and with
  // which method and body.
  bool follows(int code) {
    const std::string& method = via_.back().method;
    if (code == 301 || code == 302 || code == 303) {
      // Other methods turn into GET, as browsers have always done.
      redirectMethod_ = method == "GET" || method == "HEAD" ? method : "GET";
      includeBody_ = false;
      return true;
    }
    if (code == 307 || code == 308) {
      redirectMethod_ = method;
      includeBody_ = true;
      // A body that cannot be sent again ends the chain here.
      return getBody_ || outgoing_ == 0;
    }
    return false;
  }

  // The request that follows `resp`, the answer to the last hop; none when
  // it names no Location. The answer's body is closed either way but the
  // last, which the caller returns.
  base::Result<std::optional<Request>> next(Response& resp) {
    const Hop& last = via_.back();
    std::string loc = resp.header.get("Location");
    if (loc.empty()) return std::nullopt;
    auto u = last.url.parseRef(loc);
    if (!u) {
      resp.body->close();
      return base::fail(failedAt(base::Error(
          fmt::format("failed to parse Location header {}: {}", base::quote(loc), u.error().text()))));
    }
    Request next;
    next.method = redirectMethod_;
    next.url = *u;
    // A Host set by the caller survives a redirect to a relative location.
    if (!last.host.empty() && last.host != last.url.host) {
      if (auto rel = base::Url::parse(loc); rel && !rel->isAbs()) next.host = last.host;
    }
    next.trace = trace_;
    next.deadline = deadline_;
    next.stop = stop_;
    if (includeBody_ && getBody_) {
      auto b = getBody_();
      if (!b) {
        resp.body->close();
        return base::fail(failedAt(b.error()));
      }
      next.body = std::move(*b);
      next.contentLength = firstLength_;
      next.getBody = getBody_;
    }
    copyHeaders(last, next);
    resp.body->close();
    if (static_cast<int>(via_.size()) >= kMaxRedirects) {
      if (next.body) next.body->close();
      return base::fail(urlError(firstMethod_, loc, base::Error("stopped after 10 redirects")));
    }
    return std::optional<Request>(std::move(next));
  }

 private:
  base::Error failedAt(const base::Error& cause) const {
    return urlError(firstMethod_, stripPassword(via_.back().url), cause);
  }

  // The first request's headers, without the credentials once the chain
  // has left the first host and its subdomains, and the Referer of `last`.
  void copyHeaders(const Hop& last, Request& next) {
    if (!stripSensitive_ && via_.front().url.host != next.url.host &&
        !isDomainOrSubdomain(next.url.hostname(), via_.front().url.hostname())) {
      stripSensitive_ = true;
    }
    for (const auto& f : firstHeader_.fields()) {
      if (stripSensitive_ && sensitive(f.name)) continue;
      for (const std::string& v : f.values) next.header.add(f.name, v);
    }
    if (std::string ref = refererFor(last.url, next.url, next.header.get("Referer")); !ref.empty()) {
      next.header.set("Referer", ref);
    }
  }

  const std::string firstMethod_;
  const base::Header firstHeader_;
  const std::function<base::Result<std::unique_ptr<Body>>()> getBody_;
  const int64_t firstLength_;
  const int64_t outgoing_;
  const std::shared_ptr<const ClientTrace> trace_;
  const std::optional<Clock::time_point> deadline_;
  const std::stop_token stop_;

  std::vector<Hop> via_;
  std::string redirectMethod_;
  bool includeBody_ = false;
  bool stripSensitive_ = false;
};

}  // namespace

base::Result<Response> Client::send(Request req) const {
  if (!opts_.transport) {
    if (req.body) req.body->close();
    return base::fail("http: client without a transport");
  }
  if (opts_.timeout.count() > 0) {
    auto d = Clock::now() + std::chrono::duration_cast<Clock::duration>(opts_.timeout);
    if (!req.deadline || d < *req.deadline) req.deadline = d;
  }
  Chain chain(req);
  for (;;) {
    if (req.url.user && req.header.get("Authorization").empty()) {
      req.header.set("Authorization", basicAuth(req.url.user->username, req.url.user->password));
    }
    chain.sent(req);
    auto resp = opts_.transport->roundTrip(std::move(req));
    if (!resp) return base::fail(chain.failed(resp.error()));
    if (chain.follows(resp->statusCode)) {
      auto next = chain.next(*resp);
      if (!next) return base::fail(next.error());
      if (*next) {
        req = std::move(**next);
        continue;
      }
    }
    if (chain.deadline()) resp->body = std::make_unique<DeadlineBody>(std::move(resp->body), *chain.deadline());
    return std::move(*resp);
  }
}

}  // namespace pelwin::engine
