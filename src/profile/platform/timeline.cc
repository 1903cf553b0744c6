// Read-only views of a session's CAS login for the window and the reports.

#include <vector>

#include "profile/platform/platform.h"
#include "profile/platform/vocab.h"
#include "session/session.h"

namespace pelwin::platform {

std::vector<CASStep> CASTimeline(std::span<const FlowPtr> flows) {
  constexpr size_t kMaxSteps = 8;
  std::vector<CASStep> out;
  if (samlGated(flows)) return out;
  bool passportSeen = false;
  for (const FlowPtr& fp : flows) {
    const capture::Flow& f = *fp;
    if (!f.Req.URL) continue;
    const base::Url& u = *f.Req.URL;
    std::optional<base::Url> loc = resolvedLocation(f);
    bool svc = isServicePath(u.path);
    bool pp = isPassportPath(u.path) || (loc && isPassportPath(loc->path));
    if (!svc && !pp) continue;
    CASStep step{.FlowID = f.ID};
    step.Bad = svc && passportSeen && bouncesToLogin(loc) && !isGateway(u, loc);
    bool ticket = false;
    if (isPassportLoginPath(u.path) || !svc) {
      step.Label = "passport";
    } else if (!serviceTicket(u).empty()) {
      step.Label = "ticket";
      ticket = true;
    } else if (passportSeen) {
      step.Label = "service";
    } else {
      step.Label = "no session";
    }
    if (step.Label == "passport") passportSeen = true;
    // The ticket is a credential: the timeline shows that one was carried,
    // never which.
    step.Text = f.Req.Method + " " + u.path + (ticket ? "?ticket=ST-\u2026" : "");
    out.push_back(std::move(step));
    if (out.size() == kMaxSteps) break;
  }
  return out;
}

std::optional<LoopBounces> LoopBounceIDs(std::span<const FlowPtr> flows) {
  if (flows.empty() || samlGated(flows)) return std::nullopt;
  std::map<std::string, std::vector<FlowPtr>> byOrigin;
  for (const FlowPtr& f : flows) {
    if (f->Req.URL) byOrigin[session::hostKey(*f->Req.URL)].push_back(f);
  }
  LoopBounces out;
  for (const auto& [origin, group] : byOrigin) {
    casEvidence ev = deriveCAS(group);
    if (!ev.looping()) continue;
    std::vector<int64_t>& ids = out[origin];
    for (const FlowPtr& b : ev.bounces) ids.push_back(b->ID);
  }
  return out;
}

}  // namespace pelwin::platform
