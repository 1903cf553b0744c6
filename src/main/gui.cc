#include "main/gui.h"

#include "diag/diag.h"

namespace pelwin::cli {

base::Result<void> applySettings(guiSettings& g, const settings::Settings& s) {
  if (!g.path.empty()) {
    if (auto r = settings::Save(g.path, s); !r) return r;
  }
  g.current = s;
  g.allow->Set(s.Passthrough);
  if (s.SlowThreshold() != diag::SlowThreshold()) {
    diag::SetSlowThreshold(s.SlowThreshold());
    g.store->Reanalyze();
  }
  return {};
}

}  // namespace pelwin::cli
