#include "ui/model/waterfall.h"

#include "ui/model/rows.h"

namespace pelwin::ui {

std::vector<wfSeg> waterfallSegs(const capture::Timing& t) {
  const Palette& p = pal();
  struct Phase {
    const char* name;
    base::Duration dur;
    Color color;
  };
  const Phase phases[] = {
      {"blocked", t.Blocked, p.dim}, {"dns", t.DNS, p.info},   {"connect", t.Connect, p.info},
      {"tls", t.TLS, p.info},        {"send", t.Send, p.info}, {"wait", t.Wait, p.warn},
      {"receive", t.Receive, p.ok},
  };
  // Summed in floating point: phases read from a file may each be near the
  // 64-bit limit, and their sum must not wrap around.
  double total = 0;
  for (const Phase& ph : phases) total += static_cast<double>(ph.dur.count());
  if (total < 1) return {};
  std::vector<wfSeg> segs;
  for (const Phase& ph : phases) {
    if (ph.dur.count() <= 0) continue;
    float frac = static_cast<float>(ph.dur.count()) / static_cast<float>(total);
    segs.push_back({ph.name, ph.dur, frac, ph.color});
  }
  return segs;
}

std::string wfLegend(const wfSeg& s) {
  std::string text = s.name == "wait" ? "wait (TTFB)" : s.name;
  return text + " " + fmtDur(s.dur);
}

std::vector<barSpan> barLayout::Layout(float width) const {
  std::vector<barSpan> spans;
  spans.reserve(fracs.size());
  float x = 0;
  for (size_t i = 0; i < fracs.size(); ++i) {
    float w = i + 1 == fracs.size() ? width - x : fracs[i] * width;
    spans.push_back({x, w});
    x += w;
  }
  return spans;
}

}  // namespace pelwin::ui
