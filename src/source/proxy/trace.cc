#include "source/proxy/trace.h"

namespace pelwin::proxy {
namespace {

using point = std::optional<std::chrono::steady_clock::time_point>;

// From `a` to `b`; 0 unless both were reached in that order.
base::Duration span(const point& a, const point& b) {
  if (!a || !b || *b < *a) return base::Duration{0};
  return std::chrono::duration_cast<base::Duration>(*b - *a);
}

}  // namespace

void trace::mark(point trace::*field) {
  auto now = clock_();
  std::lock_guard lock(mu_);
  this->*field = now;
}

engine::ClientTrace trace::attach() {
  {
    auto now = clock_();
    base::Time wall = base::Time::now();
    std::lock_guard lock(mu_);
    start_ = now;
    wallStart_ = wall;
  }
  engine::ClientTrace t;
  t.getConn = [this] { mark(&trace::getConn_); };
  t.dnsStart = [this](const std::string&) { mark(&trace::dns0_); };
  t.dnsDone = [this](const std::string&) { mark(&trace::dns1_); };
  t.connectStart = [this](const std::string&) { mark(&trace::conn0_); };
  t.connectDone = [this](const std::string&, const std::string&) { mark(&trace::conn1_); };
  t.tlsHandshakeStart = [this] { mark(&trace::tls0_); };
  t.tlsHandshakeDone = [this](const std::string&) { mark(&trace::tls1_); };
  t.gotConn = [this](const std::string& remoteIP) {
    // A connection without an IP peer leaves what an earlier one gave.
    if (remoteIP.empty()) return;
    std::lock_guard lock(mu_);
    serverIP_ = remoteIP;
  };
  t.wroteRequest = [this](const std::string&) { mark(&trace::wrote_); };
  t.gotFirstResponseByte = [this] { mark(&trace::ttfb_); };
  return t;
}

void trace::setEnd() { mark(&trace::end_); }

capture::Timing trace::timing() const {
  std::lock_guard lock(mu_);
  capture::Timing t;
  t.Blocked = span(start_, getConn_);
  t.DNS = span(dns0_, dns1_);
  t.Connect = span(conn0_, conn1_);
  t.TLS = span(tls0_, tls1_);
  // Sending starts once the connection is ready: after the handshake for
  // HTTPS, after the connect for plain HTTP.
  if (wrote_) {
    const point& base = tls1_ ? tls1_ : conn1_ ? conn1_ : getConn_ ? getConn_ : start_;
    t.Send = span(base, wrote_);
  }
  t.Wait = span(wrote_, ttfb_);
  t.Receive = span(ttfb_, end_);
  return t;
}

base::Time trace::started() const {
  std::lock_guard lock(mu_);
  return wallStart_;
}

base::Duration trace::duration() const {
  std::lock_guard lock(mu_);
  if (!start_) return base::Duration{0};
  return span(start_, end_ ? end_ : point(clock_()));
}

std::string trace::serverIP() const {
  std::lock_guard lock(mu_);
  return serverIP_;
}

}  // namespace pelwin::proxy
