#include "ui/model/waterfall.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace pelwin::ui {
namespace waterfall_test {

using namespace std::chrono_literals;

struct VariantGuard {
  bool was = lightVariant();
  ~VariantGuard() { setLightVariant(was); }
};

std::vector<std::string> names(const std::vector<wfSeg>& segs) {
  std::vector<std::string> out;
  for (const auto& s : segs) out.push_back(s.name);
  return out;
}

TEST(Waterfall, SegmentsOfThePhasesThatTookTime) {
  VariantGuard g;
  setLightVariant(true);
  const Palette& p = kLightPalette;

  EXPECT_TRUE(waterfallSegs({}).empty());  // e.g. read from a file without timings

  auto wait = waterfallSegs({.Wait = 120ms});
  ASSERT_EQ(wait.size(), 1u);
  EXPECT_EQ(wait[0].name, "wait");
  EXPECT_EQ(wait[0].frac, 1.0f);
  EXPECT_EQ(wait[0].color, p.warn);
  EXPECT_EQ(wfLegend(wait[0]), "wait (TTFB) 120ms");

  auto full = waterfallSegs({.DNS = 5ms, .Connect = 15ms, .TLS = 30ms, .Wait = 150ms, .Receive = 50ms});
  EXPECT_EQ(names(full), (std::vector<std::string>{"dns", "connect", "tls", "wait", "receive"}));
  const float fracs[] = {0.02f, 0.06f, 0.12f, 0.60f, 0.20f};
  const Color colours[] = {p.info, p.info, p.info, p.warn, p.ok};
  for (size_t i = 0; i < full.size(); ++i) {
    EXPECT_FLOAT_EQ(full[i].frac, fracs[i]) << full[i].name;
    EXPECT_EQ(full[i].color, colours[i]) << full[i].name;
  }
  EXPECT_EQ(full[1].dur, 15ms);
  EXPECT_EQ(wfLegend(full[4]), "receive 50ms");

  // Failed before the first byte: the phases up to the connection only.
  auto failed = waterfallSegs({.Blocked = 2ms, .DNS = 3ms, .Connect = 5ms});
  EXPECT_EQ(names(failed), (std::vector<std::string>{"blocked", "dns", "connect"}));
  EXPECT_EQ(failed[0].color, p.dim);
  EXPECT_FLOAT_EQ(failed[2].frac, 0.5f);

  // Under a millisecond still gets its segment.
  auto tiny = waterfallSegs({.TLS = 400us, .Send = 1ns});
  ASSERT_EQ(tiny.size(), 2u);
  EXPECT_EQ(wfLegend(tiny[0]), "tls 0ms");
  EXPECT_EQ(wfLegend(tiny[1]), "send 0ms");

  // Phases near the 64-bit limit (from a file) share the bar, no wrap-around.
  const auto huge = base::Duration(std::numeric_limits<int64_t>::max());
  auto big = waterfallSegs({.Wait = huge, .Receive = huge});
  ASSERT_EQ(big.size(), 2u);
  EXPECT_FLOAT_EQ(big[0].frac, 0.5f);
  EXPECT_FLOAT_EQ(big[1].frac, 0.5f);

  setLightVariant(false);
  EXPECT_EQ(waterfallSegs({.Wait = 1ms})[0].color, kDarkPalette.warn);
}

TEST(Waterfall, BarLayoutEndsAtTheRightEdge) {
  barLayout l{{0.02f, 0.06f, 0.12f, 0.60f, 0.20f}};
  auto spans = l.Layout(500);
  ASSERT_EQ(spans.size(), 5u);
  const float xs[] = {0, 10, 40, 100, 400};
  for (size_t i = 0; i < spans.size(); ++i) EXPECT_NEAR(spans[i].x, xs[i], 1e-3) << i;
  EXPECT_EQ(spans.back().x + spans.back().width, 500.0f);

  // Whatever the rounding, no gap and no overflow at the right end.
  const std::vector<barLayout> layouts = {l, barLayout{{1.0f / 3, 1.0f / 3, 1.0f / 3}},
                                          barLayout{{0.7f, 0.1f, 0.1f, 0.1f}}, barLayout{{1.0f}}};
  for (const auto& bl : layouts) {
    for (float w = 0.5f; w < 1500; w += 0.75f) {
      auto s = bl.Layout(w);
      for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i].x, s[i - 1].x + s[i - 1].width);
      EXPECT_EQ(s.back().x + s.back().width, w) << w;
    }
  }
  EXPECT_TRUE(barLayout{}.Layout(100).empty());
  EXPECT_EQ(barLayout::kMinHeight, 22);
}

}  // namespace
}  // namespace pelwin::ui
