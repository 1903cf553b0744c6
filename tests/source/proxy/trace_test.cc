#include "source/proxy/trace.h"

#include <gtest/gtest.h>

namespace pelwin::proxy {
namespace trace_test {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A clock the test moves by hand, so every phase has a known length.
struct Steps {
  std::chrono::steady_clock::time_point origin{std::chrono::hours(1)};
  std::chrono::steady_clock::time_point now = origin;
  trace::Clock clock() {
    return [this] { return now; };
  }
  void at(milliseconds ms) { now = origin + ms; }
};

TEST(Trace, HttpsInOrder) {
  Steps s;
  trace tr(s.clock());
  engine::ClientTrace h = tr.attach();
  s.at(1ms); h.getConn();
  s.at(2ms); h.dnsStart("example.org");
  s.at(5ms); h.dnsDone("");
  s.at(6ms); h.connectStart("192.0.2.1:443");
  s.at(10ms); h.connectDone("192.0.2.1:443", "");
  s.at(11ms); h.tlsHandshakeStart();
  s.at(20ms); h.tlsHandshakeDone("");
  h.gotConn("192.0.2.1");
  s.at(23ms); h.wroteRequest("");
  s.at(40ms); h.gotFirstResponseByte();
  s.at(100ms); tr.setEnd();

  EXPECT_EQ(tr.timing(), (capture::Timing{.Blocked = 1ms, .DNS = 3ms, .Connect = 4ms, .TLS = 9ms,
                                          .Send = 3ms, .Wait = 17ms, .Receive = 60ms}));
  EXPECT_EQ(tr.serverIP(), "192.0.2.1");
  EXPECT_EQ(tr.duration(), 100ms);
}

TEST(Trace, PlainHttpSendsFromTheConnect) {
  Steps s;
  trace tr(s.clock());
  engine::ClientTrace h = tr.attach();
  // An IP literal: no DNS moments.
  s.at(2ms); h.getConn();
  s.at(3ms); h.connectStart("192.0.2.1:80");
  s.at(5ms); h.connectDone("192.0.2.1:80", "");
  s.at(9ms); h.wroteRequest("");
  s.at(12ms); h.gotFirstResponseByte();
  s.at(13ms); tr.setEnd();
  EXPECT_EQ(tr.timing(), (capture::Timing{.Blocked = 2ms, .Connect = 2ms, .Send = 4ms, .Wait = 3ms,
                                          .Receive = 1ms}));
}

TEST(Trace, SendFallsBackToTheRequestAndTheStart) {
  Steps s;
  trace a(s.clock());
  engine::ClientTrace h = a.attach();
  s.at(2ms); h.getConn();
  s.at(7ms); h.wroteRequest("");
  EXPECT_EQ(a.timing().Send, 5ms);

  s.at(0ms);
  trace b(s.clock());
  engine::ClientTrace hb = b.attach();
  s.at(7ms); hb.wroteRequest("");
  EXPECT_EQ(b.timing(), (capture::Timing{.Send = 7ms}));
}

TEST(Trace, FailedLookup) {
  Steps s;
  trace tr(s.clock());
  engine::ClientTrace h = tr.attach();
  s.at(1ms); h.getConn();
  s.at(1ms); h.dnsStart("nowhere.invalid");
  s.at(31ms); h.dnsDone("no such host");
  s.at(32ms); tr.setEnd();
  EXPECT_EQ(tr.timing(), (capture::Timing{.Blocked = 1ms, .DNS = 30ms}));
  EXPECT_EQ(tr.serverIP(), "");
}

TEST(Trace, OutOfOrderPhasesAreZero) {
  Steps s;
  trace tr(s.clock());
  engine::ClientTrace h = tr.attach();
  s.at(1ms); h.getConn();
  s.at(2ms); h.connectStart("192.0.2.1:80");
  s.at(4ms); h.connectDone("192.0.2.1:80", "");
  // The server answers while the upload is still going.
  s.at(6ms); h.gotFirstResponseByte();
  s.at(50ms); h.wroteRequest("");
  s.at(60ms); tr.setEnd();
  EXPECT_EQ(tr.timing(), (capture::Timing{.Blocked = 1ms, .Connect = 2ms, .Send = 46ms, .Wait = 0ms,
                                          .Receive = 54ms}));
}

TEST(Trace, LaterAttemptsOverwrite) {
  Steps s;
  trace tr(s.clock());
  engine::ClientTrace h = tr.attach();
  s.at(1ms); h.getConn();
  s.at(2ms); h.connectStart("[2001:db8::1]:443");
  s.at(9ms); h.connectDone("[2001:db8::1]:443", "connection refused");
  h.gotConn("2001:db8::1");
  s.at(10ms); h.connectStart("192.0.2.1:443");
  s.at(12ms); h.connectDone("192.0.2.1:443", "");
  h.gotConn("192.0.2.1");
  h.gotConn("");  // a peer without an IP address changes nothing
  EXPECT_EQ(tr.timing().Connect, 2ms);
  EXPECT_EQ(tr.serverIP(), "192.0.2.1");

  // A third attempt that starts and never ends leaves its start after the
  // last end: the phase cannot be measured and is 0, not negative.
  s.at(14ms); h.connectStart("198.51.100.1:443");
  EXPECT_EQ(tr.timing().Connect, 0ms);
}

TEST(Trace, StartIsWallTime) {
  trace tr;
  EXPECT_TRUE(tr.started().isZero());
  EXPECT_EQ(tr.duration(), 0ns);
  EXPECT_EQ(tr.timing(), capture::Timing{});
  base::Time before = base::Time::now();
  tr.attach();
  base::Time after = base::Time::now();
  EXPECT_GE(tr.started(), before);
  EXPECT_LE(tr.started(), after);
  tr.setEnd();
  EXPECT_GE(tr.duration(), 0ns);
  EXPECT_EQ(tr.timing(), capture::Timing{});
}

}  // namespace
}  // namespace pelwin::proxy
