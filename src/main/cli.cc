#include "main/cli.h"

#include <cstdio>
#include <unistd.h>

#include "base/ints.h"
#include "diag/diag.h"

namespace pelwin::cli {

void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

void usage() {
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  exitNow(2);
}

void errorLine(std::string_view tag, std::string_view error) {
  std::string line;
  line.reserve(tag.size() + error.size() + 2);
  line.append(tag).append(" ").append(error).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void fatal(std::string_view tag, std::string_view error) {
  errorLine(tag, error);
  exitNow(1);
}

std::optional<int64_t> portArg(std::string_view arg) {
  if (!arg.empty() && arg.front() == ':') arg.remove_prefix(1);
  auto n = base::atoi(arg);
  if (!n || *n < 1 || *n > 65535) return std::nullopt;
  return *n;
}

LoadedSettings loadSettings() {
  auto path = settings::DefaultPath();
  if (!path) {
    errorLine("settings:", path.error().text());
    return {settings::Default(), ""};
  }
  auto [s, err] = settings::Load(*path);
  if (!err) errorLine("settings:", err.error().text() + " - using the defaults");
  diag::SetSlowThreshold(s.SlowThreshold());
  return {std::move(s), std::move(*path)};
}

}  // namespace pelwin::cli
