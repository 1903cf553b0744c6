#include "ui/model/listrows.h"

#include <string>
#include <unordered_map>

#include "profile/platform/platform.h"

namespace pelwin::ui {

std::vector<listRow> listRows(const Model& m) {
  const FlowList flows = m.ListFlows();
  std::vector<listRow> rows;
  if (!m.Grouped()) {
    rows.reserve(flows.size());
    for (const FlowPtr& f : flows) rows.push_back({.kind = rowFlow, .flowID = f->ID});
    return rows;
  }
  std::unordered_map<std::string, std::vector<int64_t>> visible;
  for (const FlowPtr& f : flows) visible[m.SessionOf(f->ID)].push_back(f->ID);
  for (const SessionInfo& s : m.Sessions()) {
    auto it = visible.find(s.ID);
    if (it == visible.end() || it->second.empty()) continue;
    rows.push_back({.kind = rowSession, .sessionID = s.ID});
    if (!m.Expanded(s.ID)) continue;
    for (int64_t id : it->second) rows.push_back({.kind = rowFlow, .flowID = id});
    for (platform::CASStep& step : platform::CASTimeline(m.SessionFlows(s.ID))) {
      rows.push_back({.kind = rowCASStep, .sessionID = s.ID, .step = std::move(step)});
    }
  }
  return rows;
}

}  // namespace pelwin::ui
