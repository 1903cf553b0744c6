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
  const std::optional<Clock::time_point> deadline = req.deadline;
  const std::string firstMethod = req.method.empty() ? "GET" : req.method;
  const base::Header firstHeader = req.header;
  const auto getBody = req.getBody;
  const int64_t firstLength = req.contentLength;
  // Go's outgoingLength: 0 without a body, the length when known, else -1.
  const int64_t outgoing = !req.body ? 0 : (req.contentLength != 0 ? req.contentLength : -1);
  const auto trace = req.trace;
  const std::stop_token stop = req.stop;

  std::vector<Hop> via;
  std::string redirectMethod;
  bool includeBody = false;
  bool stripSensitive = false;
  std::optional<Response> resp;

  auto timedOut = [&] { return deadline && Clock::now() >= *deadline; };

  for (;;) {
    if (!via.empty()) {
      const Hop& last = via.back();
      std::string loc = resp->header.get("Location");
      if (loc.empty()) break;
      auto u = last.url.parseRef(loc);
      if (!u) {
        resp->body->close();
        return base::fail(urlError(firstMethod, stripPassword(last.url),
                                        base::Error(fmt::format("failed to parse Location header {}: {}",
                                                                base::quote(loc), u.error().text()))));
      }
      Request next;
      next.method = redirectMethod;
      next.url = *u;
      // A Host set by the caller survives a redirect to a relative location.
      if (!last.host.empty() && last.host != last.url.host) {
        if (auto rel = base::Url::parse(loc); rel && !rel->isAbs()) next.host = last.host;
      }
      next.trace = trace;
      next.deadline = deadline;
      next.stop = stop;
      if (includeBody && getBody) {
        auto b = getBody();
        if (!b) {
          resp->body->close();
          return base::fail(urlError(firstMethod, stripPassword(last.url), b.error()));
        }
        next.body = std::move(*b);
        next.contentLength = firstLength;
        next.getBody = getBody;
      }
      if (!stripSensitive && via.front().url.host != next.url.host &&
          !isDomainOrSubdomain(next.url.hostname(), via.front().url.hostname())) {
        stripSensitive = true;
      }
      for (const auto& f : firstHeader.fields()) {
        if (stripSensitive && sensitive(f.name)) continue;
        for (const std::string& v : f.values) next.header.add(f.name, v);
      }
      if (std::string ref = refererFor(last.url, next.url, next.header.get("Referer")); !ref.empty()) {
        next.header.set("Referer", ref);
      }
      resp->body->close();
      if (static_cast<int>(via.size()) >= kMaxRedirects) {
        if (next.body) next.body->close();
        return base::fail(urlError(firstMethod, loc, base::Error("stopped after 10 redirects")));
      }
      req = std::move(next);
    }

    Hop hop{req.method.empty() ? "GET" : req.method, req.url, req.host};
    if (req.url.user && req.header.get("Authorization").empty()) {
      req.header.set("Authorization", basicAuth(req.url.user->username, req.url.user->password));
    }
    via.push_back(hop);
    auto r = opts_.transport->roundTrip(std::move(req));
    if (!r) {
      base::Error e = r.error();
      if (timedOut()) e = base::Error(e.text() + " (Client.Timeout exceeded while awaiting headers)", e);
      return base::fail(urlError(firstMethod, stripPassword(via.back().url), e));
    }
    resp = std::move(*r);

    int code = resp->statusCode;
    bool should = false;
    if (code == 301 || code == 302 || code == 303) {
      redirectMethod = hop.method;
      should = true;
      includeBody = false;
      // Other methods turn into GET, as browsers have always done.
      if (hop.method != "GET" && hop.method != "HEAD") redirectMethod = "GET";
    } else if (code == 307 || code == 308) {
      redirectMethod = hop.method;
      should = true;
      includeBody = true;
      // A body that cannot be sent again ends the chain here.
      if (!getBody && outgoing != 0) should = false;
    }
    if (!should) break;
  }
  if (deadline) resp->body = std::make_unique<DeadlineBody>(std::move(resp->body), *deadline);
  return std::move(*resp);
}

}  // namespace pelwin::engine
