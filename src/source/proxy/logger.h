// The logger the intercepting engine writes its warnings to. Warnings go to
// standard error with a date and time, except that a client refusing the
// authority's certificate (a TLS alert during the handshake) is told once
// per host in plain words, with a notice to whoever asked for one; other
// failed client handshakes (a client that hangs up, one that does not
// speak TLS) are not worth a line and are dropped.
#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"
#include "engine/log.h"

namespace pelwin::proxy {

// Lines on standard error prefixed with the local date and time
// ("2006/01/02 15:04:05 "), one writer at a time, each ended by a line
// break.
class StdLogger {
 public:
  void Printf(std::string_view format, std::span<const engine::LogArg> args);
  void Print(std::string_view text);

 private:
  std::mutex mu;
};

class gpLogger : public engine::Logger {
 public:
  // Called with the host (":443" removed) and the handshake error, on the
  // engine's connection task; it must return quickly.
  using RejectFunc = std::function<void(const std::string& host, const base::Error& err)>;

  explicit gpLogger(RejectFunc reject = nullptr) : reject(std::move(reject)) {}

  void Printf(std::string_view format, std::span<const engine::LogArg> args) override;
  StdLogger& logger();
  static bool clientRefused(const base::Error& err);

 private:
  RejectFunc reject;
  std::once_flag once;
  std::unique_ptr<StdLogger> std_;
  std::mutex seenMu;
  std::unordered_set<std::string> seen;
};

}  // namespace pelwin::proxy
