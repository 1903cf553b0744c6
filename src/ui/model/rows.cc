#include "ui/model/rows.h"

#include <fmt/format.h>

#include <vector>

#include "base/duration.h"
#include "base/strings.h"
#include "ui/model/fit.h"

namespace pelwin::ui {

int flowRowIdx(std::span<const listRow> rows, int64_t flowID) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == rowFlow && rows[i].flowID == flowID) return static_cast<int>(i);
  }
  return -1;
}

int stepFlowRow(std::span<const listRow> rows, int current, int direction) {
  std::vector<int> flows;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == rowFlow) flows.push_back(static_cast<int>(i));
  }
  if (flows.empty()) return -1;
  size_t p = 0;
  while (p < flows.size() && flows[p] != current) ++p;
  if (p == flows.size()) return direction > 0 ? flows.front() : flows.back();
  if (direction > 0) return p + 1 < flows.size() ? flows[p + 1] : flows[p];
  return p > 0 ? flows[p - 1] : flows[p];
}

std::string shortMethod(std::string_view method) {
  std::string upper = base::toUpper(method);
  if (upper == "DELETE") return "DEL";
  if (upper == "CONNECT") return "CONN";
  if (upper == "OPTIONS") return "OPT";
  return elideEnd(method, 5);
}

std::string fmtDur(base::Duration d) {
  using namespace std::chrono_literals;
  if (d <= 0ns) return "—";
  if (d < 1ms) return "0ms";
  if (d < 1s) return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  if (d < 60s) return fmt::format("{:.2f}s", std::chrono::duration<double>(d).count());
  return base::formatDuration(base::roundDuration(d, 1s));
}

std::string_view displayHost(std::string_view host) {
  size_t i = host.find("://");
  return i == std::string_view::npos ? host : host.substr(i + 3);
}

}  // namespace pelwin::ui
