#include "source/proxy/logger.h"

#include <cstdio>
#include <ctime>

namespace pelwin::proxy {

void StdLogger::Print(std::string_view text) {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp;
  line.append(text);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard l(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void StdLogger::Printf(std::string_view format, std::span<const engine::LogArg> args) {
  Print(engine::formatf(format, args));
}

StdLogger& gpLogger::logger() {
  std::call_once(once, [this] { std_ = std::make_unique<StdLogger>(); });
  return *std_;
}

bool gpLogger::clientRefused(const base::Error& err) {
  return err.text().find("remote error: tls:") != std::string::npos;
}

void gpLogger::Printf(std::string_view format, std::span<const engine::LogArg> args) {
  if (format.find("Cannot handshake client") == std::string_view::npos || args.size() != 3) {
    logger().Printf(format, args);
    return;
  }
  std::string host = engine::argText(args[1]);
  if (host.ends_with(":443")) host.resize(host.size() - 4);
  base::Error err = std::holds_alternative<base::Error>(args[2]) ? std::get<base::Error>(args[2])
                                                                 : base::Error(engine::argText(args[2]));
  if (!clientRefused(err)) return;
  {
    std::lock_guard l(seenMu);
    if (!seen.insert(host).second) return;
  }
  engine::LogArg msg[] = {host, err};
  logger().Printf(
      "%s refused Pelwin's certificate (%v): the client does not trust the Pelwin CA (restart it if the CA was "
      "just installed) or pins its own certificate (add the host to the passthrough list)",
      msg);
  if (reject) reject(host, err);
}

}  // namespace pelwin::proxy
