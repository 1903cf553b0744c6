#include "main/gui.h"

#include <fmt/format.h>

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

std::string startLine(std::string_view addr, bool routing) {
  if (!routing) return fmt::format("Pelwin GUI \u2014 proxy on http://{} \u2014 point a browser there by hand\n", addr);
  return fmt::format(
      "Pelwin GUI \u2014 proxy on http://{} \u2014 use the computer button to route this computer through it, or point "
      "a browser there by hand\n",
      addr);
}

}  // namespace pelwin::cli
