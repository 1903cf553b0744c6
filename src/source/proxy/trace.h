// The moments of one upstream round trip, and the seven phases of a flow's
// timing derived from them. Moments are read from the monotonic clock, so a
// change of the wall clock during an exchange cannot bend its phases; the
// wall time is taken once, at the start, for the flow's start time.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/time.h"
#include "capture/flow.h"
#include "engine/trace.h"

namespace pelwin::proxy {

class trace {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  trace() : trace(std::chrono::steady_clock::now) {}
  explicit trace(Clock clock) : clock_(std::move(clock)) {}
  trace(const trace&) = delete;
  trace& operator=(const trace&) = delete;

  // Marks the start and returns the hooks for the client to report through.
  // They point at this trace, which must outlive the round trip. A hook that
  // fires again overwrites its moment, so of several connection attempts
  // the last counts; failed steps are moments too.
  engine::ClientTrace attach();

  // Marks the end of the exchange (the record finishing).
  void setEnd();

  // The phases. A phase whose two moments were not both reached is 0, and
  // so is one whose moments came in the wrong order (a server that answers
  // before the upload has ended): no phase is ever negative.
  capture::Timing timing() const;

  // The wall time of the start; the zero time before attach.
  base::Time started() const;
  // From the start to the end, or to now before setEnd; 0 before attach.
  base::Duration duration() const;
  // The upstream connection's remote IP address, without port; empty until
  // a connection was obtained.
  std::string serverIP() const;

 private:
  using point = std::optional<std::chrono::steady_clock::time_point>;
  void mark(point trace::*field);

  Clock clock_;
  mutable std::mutex mu_;  // hooks may fire on the client's own tasks
  base::Time wallStart_;
  point start_, getConn_, dns0_, dns1_, conn0_, conn1_, tls0_, tls1_, wrote_, ttfb_, end_;
  std::string serverIP_;
};

}  // namespace pelwin::proxy
