// The moments of one upstream round trip, reported by the HTTP client as
// they happen. Every hook is optional; a hook may fire more than once (one
// connect attempt per address) and for steps that fail.
#pragma once

#include <functional>
#include <string>

namespace pelwin::engine {

struct ClientTrace {
  std::function<void()> getConn;                         // a connection is requested
  std::function<void(const std::string& host)> dnsStart; // skipped for IP literals
  std::function<void(const std::string& error)> dnsDone;
  std::function<void(const std::string& addr)> connectStart;
  std::function<void(const std::string& addr, const std::string& error)> connectDone;
  std::function<void()> tlsHandshakeStart;
  std::function<void(const std::string& error)> tlsHandshakeDone;
  // The connection to use; `remoteIP` is the peer's address without port.
  std::function<void(const std::string& remoteIP)> gotConn;
  std::function<void(const std::string& error)> wroteRequest;
  std::function<void()> gotFirstResponseByte;
};

}  // namespace pelwin::engine
