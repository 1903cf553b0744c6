// The timing bar of the inspector: one segment per phase of the exchange in
// proportion to its share of the whole, without gaps or start offsets, and
// the arithmetic that places the segments across the bar.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "capture/flow.h"
#include "ui/model/palette.h"

namespace pelwin::ui {

struct wfSeg {
  std::string name;  // "blocked", "dns", "connect", "tls", "send", "wait", "receive"
  base::Duration dur{0};
  float frac = 0;    // share of the total
  Color color;       // from the palette in force when computed
};

// The phases that took time, in exchange order, coloured from pal(); empty
// when no phase took any time.
std::vector<wfSeg> waterfallSegs(const capture::Timing& t);

// The legend's text of a segment: the phase ("wait (TTFB)" for the wait), a
// space and its duration.
std::string wfLegend(const wfSeg& s);

// Where a segment lies along the bar.
struct barSpan {
  float x = 0;
  float width = 0;
};

// Places segments by their shares: each as wide as its share of the bar,
// except the last, which takes what is left, so that rounding never leaves
// a gap or an overflow at the right end.
struct barLayout {
  std::vector<float> fracs;

  std::vector<barSpan> Layout(float width) const;
  static constexpr float kMinWidth = 0;
  static constexpr float kMinHeight = 22;
};

}  // namespace pelwin::ui
