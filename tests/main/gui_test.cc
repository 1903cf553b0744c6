// How the settings window's changes reach the running desktop mode: saved
// first, then the passthrough list, and a re-analysis only for a changed
// slow threshold.
#include "main/gui.h"

#include <gtest/gtest.h>

#include <atomic>

#include "diag/diag.h"
#include "support/tempdir.h"

namespace pelwin::cli {
namespace gui_test {

struct Running {
  testing::TempDir dir;
  guiSettings g;
  std::shared_ptr<std::atomic<int>> changes = std::make_shared<std::atomic<int>>(0);

  explicit Running(bool withPath = true) {
    g.current = settings::Default();
    g.path = withPath ? dir / "pelwin/settings.json" : "";
    g.allow = proxy::NewAllowlist();
    g.store = std::make_shared<store::Store>(10);
    g.store->OnChange([c = changes] { ++*c; });
    diag::SetSlowThreshold(g.current.SlowThreshold());
  }
  ~Running() { diag::SetSlowThreshold(settings::Default().SlowThreshold()); }
};

TEST(ApplySettings, ThemeOnlyIsSavedWithoutReanalysis) {
  Running r;
  settings::Settings s = r.g.current;
  s.Theme = "dark";
  s.Passthrough = {"pinned.example"};
  ASSERT_TRUE(applySettings(r.g, s));
  EXPECT_EQ(settings::Load(r.g.path).settings, s);
  EXPECT_EQ(r.g.current, s);
  EXPECT_TRUE(r.g.allow->Matches("pinned.example:443"));
  EXPECT_EQ(*r.changes, 0);
}

TEST(ApplySettings, ANewSlowThresholdReanalysesOnce) {
  Running r;
  settings::Settings s = r.g.current;
  s.SlowThresholdMS = 1000;
  ASSERT_TRUE(applySettings(r.g, s));
  EXPECT_EQ(diag::SlowThreshold(), std::chrono::seconds(1));
  EXPECT_EQ(*r.changes, 1);
  ASSERT_TRUE(applySettings(r.g, s));
  EXPECT_EQ(*r.changes, 1);
}

TEST(ApplySettings, AFailedSaveAppliesNothingAndNoPathSavesNothing) {
  Running r;
  r.g.path = "/dev/null/pelwin/settings.json";
  settings::Settings s = r.g.current;
  s.SlowThresholdMS = 1000;
  s.Passthrough = {"pinned.example"};
  EXPECT_FALSE(applySettings(r.g, s));
  EXPECT_EQ(r.g.current, settings::Default());
  EXPECT_FALSE(r.g.allow->Matches("pinned.example:443"));
  EXPECT_EQ(*r.changes, 0);

  Running unsaved(false);
  ASSERT_TRUE(applySettings(unsaved.g, s));
  EXPECT_EQ(unsaved.g.current, s);
  EXPECT_TRUE(unsaved.dir.empty());
}

// The start line names the computer button only where the window shows
// it.
TEST(StartLine, NamesTheComputerButtonOnlyWhereItIsShown) {
  EXPECT_EQ(startLine("127.0.0.1:8080", true),
            "Pelwin GUI \u2014 proxy on http://127.0.0.1:8080 \u2014 use the computer button to route this computer "
            "through it, or point a browser there by hand\n");
  EXPECT_EQ(startLine("127.0.0.1:8080", false),
            "Pelwin GUI \u2014 proxy on http://127.0.0.1:8080 \u2014 point a browser there by hand\n");
}

}  // namespace
}  // namespace pelwin::cli
