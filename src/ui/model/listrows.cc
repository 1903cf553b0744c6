#include "ui/model/listrows.h"

#include <fmt/format.h>

#include <string>
#include <unordered_map>

#include "profile/platform/platform.h"
#include "ui/model/filter.h"
#include "ui/model/views.h"

namespace pelwin::ui {

namespace {

constexpr std::string_view kNone = "—";

}  // namespace

std::vector<listRow> listRows(const Model& m) {
  // By number: a pass over the records themselves would touch each of
  // them in memory at every refresh.
  const std::vector<int64_t> ids = m.ListIDs();
  std::vector<listRow> rows;
  if (!m.Grouped()) {
    rows.resize(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) rows[i].flowID = ids[i];
    return rows;
  }
  std::unordered_map<std::string, std::vector<int64_t>> visible;
  for (int64_t id : ids) visible[m.SessionOf(id)].push_back(id);
  const store::SessionList sessions = m.Sessions();
  // Every flow, every header and a full login per session at most.
  rows.reserve(ids.size() + sessions.size() * 9);
  for (const SessionInfo& s : sessions) {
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

bool updateRow(int index, std::span<const listRow> rows, const Model& m, rowItem& item) {
  if (index < 0 || static_cast<size_t>(index) >= rows.size()) return false;
  const listRow& row = rows[static_cast<size_t>(index)];
  switch (row.kind) {
    case rowFlow: {
      const FlowPtr f = m.Flow(row.flowID);
      if (!f) return false;
      item.flowLayer = true;
      updateFlowRow(item, *f, m);
      return true;
    }
    case rowSession:
      item.flowLayer = false;
      updateSessionRow(item, row.sessionID, m);
      return true;
    case rowCASStep:
      item.flowLayer = false;
      updateCASRow(item, rows.first(static_cast<size_t>(index)), row);
      return true;
  }
  return false;
}

void updateFlowRow(rowItem& item, const capture::Flow& f, const Model& m) {
  const Palette& p = pal();
  item.ring = p.borderStrong;
  item.dot.reset();
  if (m.HasFlowIssues(f.ID)) item.dot = SeverityColor(m.MaxSeverity(f.ID));

  const std::string_view method = displayMethod(f);
  item.method = {shortMethod(method), MethodColor(method)};
  if (!f.Error.empty()) {
    // A body that broke off still came with a status: it is shown, in the
    // colour of a failure.
    item.status = {responseArrived(f) ? std::to_string(f.Resp.StatusCode) : std::string(kNone), StatusColor(0)};
  } else {
    item.status = {std::to_string(f.Resp.StatusCode), StatusColor(f.Resp.StatusCode)};
  }
  item.host = {std::string(hostOf(f)), p.faint};
  item.path = {f.Req.URL ? f.Req.URL->path : std::string(), p.text};
  item.time = {fmtDur(f.Duration), p.dim};

  item.stripe.reset();
  if (f.ID == m.Selected()) {
    item.stripe = p.accent;
  } else if (m.Highlighted(f.ID)) {
    item.stripe = p.err;
  }
}

void updateSessionRow(rowItem& item, std::string_view sessionID, const Model& m) {
  const Palette& p = pal();
  const store::SessionList sessions = m.Sessions();
  const SessionInfo* info = nullptr;
  for (const SessionInfo& s : sessions) {
    if (s.ID == sessionID) {
      info = &s;
      break;
    }
  }
  std::string left(sessionID);
  std::string suffix;
  size_t flows = 0;
  if (info) {
    if (!info->Hosts.empty()) {
      left += " · ";
      left += displayHost(info->Hosts.front());
    }
    if (info->Hosts.size() > 1) suffix = fmt::format("+{} more hosts", info->Hosts.size() - 1);
    flows = info->Flows.size();
  }
  item.left = {std::move(left), p.text};
  item.suffix = {std::move(suffix), p.dim};
  item.right = {fmt::format("{} flows", flows), p.dim};
  item.rightWhole = true;
  item.textDot.reset();
  if (std::optional<diag::Severity> sev = m.SessionMaxSeverity(sessionID)) item.textDot = SeverityColor(*sev);
}

void updateCASRow(rowItem& item, std::span<const listRow> before, const listRow& row) {
  const Palette& p = pal();
  int n = 1;
  for (const listRow& r : before) n += r.kind == rowCASStep && r.sessionID == row.sessionID;
  item.left = {fmt::format("{} · {}", n, row.step.Label), row.step.Bad ? p.err : p.dim};
  item.textDot.reset();
  if (row.step.Bad) item.textDot = p.err;
  item.suffix = {"", p.dim};
  item.right = {row.step.Text, p.text};
  item.rightWhole = false;
}

}  // namespace pelwin::ui
