// The settings window as a user fills it in: what Save writes through the
// desktop mode's own apply, the faults its footer shows while it stays open,
// what a new theme, threshold or port does to the running window, and what
// Cancel and a failed save leave untouched.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "diag/diag.h"
#include "main/gui.h"
#include "support/result.h"
#include "support/tempdir.h"
#include "testwin.h"
#include "ui/statusbar.h"

namespace pelwin::ui {
namespace settings_test {

using testing::flowTo;
using testing::Window;

// The settings window open over the main window, if one is shown.
QWidget* openWindow(App& app) {
  for (QWidget* w : app.window()->findChildren<QWidget*>()) {
    if (w->isWindow() && w->isVisible() && w->windowTitle() == QString::fromUtf8("Pelwin \u2014 Settings")) return w;
  }
  return nullptr;
}

// The settings window's controls, found by what the user reads next to them.
struct Form {
  QWidget* win;
  QLineEdit* threshold;
  QLineEdit* port;
  QComboBox* theme;
  QCheckBox* redact;
  QCheckBox* removeCA;
  QPlainTextEdit* hosts;
  QPushButton* cancel;
  QPushButton* save;
  canvasText* status;

  template <class T>
  static T* underLabel(QWidget* win, const QString& title) {
    for (canvasText* t : win->findChildren<canvasText*>()) {
      // The label sits padded on top of its field.
      if (t->text() == title.toUpper()) return t->parentWidget()->parentWidget()->findChild<T*>();
    }
    return nullptr;
  }
  template <class T>
  static T* withText(QWidget* win, const QString& text) {
    for (T* w : win->findChildren<T*>()) {
      if (w->text() == text) return w;
    }
    return nullptr;
  }

  explicit Form(QWidget* w)
      : win(w),
        threshold(underLabel<QLineEdit>(w, "Slow threshold (ms)")),
        port(underLabel<QLineEdit>(w, "Proxy port (next start)")),
        theme(underLabel<QComboBox>(w, "Theme")),
        redact(withText<QCheckBox>(w, "Redact exports by default")),
        removeCA(withText<QCheckBox>(w, "Remove the CA from this computer on exit (if Pelwin installed it)")),
        hosts(underLabel<QPlainTextEdit>(w, "Passthrough hosts (tunneled, not captured)")),
        cancel(withText<QPushButton>(w, "Cancel")),
        save(withText<QPushButton>(w, "Save")),
        // The footer's status line sits beside the buttons.
        status(save ? save->parentWidget()->findChild<canvasText*>(QString(), Qt::FindDirectChildrenOnly) : nullptr) {}

  bool complete() const { return threshold && port && theme && redact && removeCA && hosts && cancel && save && status; }
  void fill(const std::string& t, const std::string& p, const std::string& h) {
    threshold->setText(QString::fromStdString(t));
    port->setText(QString::fromStdString(p));
    hosts->setPlainText(QString::fromStdString(h));
  }
};

// A window configured as the desktop mode configures it: its settings are
// saved to a file and applied to a passthrough list and the store.
struct Desktop {
  pelwin::testing::TempDir dir;
  Window w;
  cli::guiSettings applied;
  std::shared_ptr<std::atomic<int>> changes = std::make_shared<std::atomic<int>>(0);

  explicit Desktop(settings::Settings s = settings::Default(), bool withApply = true) {
    applied = {.current = s, .path = dir / "pelwin/settings.json", .allow = proxy::NewAllowlist(s.Passthrough),
               .store = w.st};
    diag::SetSlowThreshold(s.SlowThreshold());
    w.st->OnChange([c = changes] { ++*c; });
    Config cfg{.Settings = s};
    if (withApply) cfg.Apply = [this](const settings::Settings& n) { return cli::applySettings(applied, n); };
    w.app->Configure(std::move(cfg));
    w.settle();
  }
  ~Desktop() { diag::SetSlowThreshold(settings::Default().SlowThreshold()); }

  Form open() {
    w.app->openSettings();
    QWidget* win = openWindow(*w.app);
    EXPECT_NE(win, nullptr);
    Form f(win);
    EXPECT_TRUE(f.complete());
    return f;
  }
  // Save, then every job that posted.
  void save(Form& f) {
    f.save->click();
    w.settle();
  }
  std::string statusLine() { return w.app->status()->msg()->text().toStdString(); }
  bool saved() { return std::ifstream(applied.path).good(); }
};

TEST(SettingsWindow, OpensOverTheSettingsInForce) {
  settings::Settings s = settings::Default();
  s.SlowThresholdMS = 1500;
  s.ProxyPort = 9090;
  s.Theme = "dark";
  s.RedactExports = false;
  s.RemoveCAOnExit = true;
  s.Passthrough = {"pinned.example", "bank.example"};
  Desktop d(s);
  Form f = d.open();
  EXPECT_EQ(f.win->size(), QSize(520, 500));
  EXPECT_EQ(f.threshold->text(), "1500");
  EXPECT_EQ(f.threshold->placeholderText(), "3000");
  EXPECT_EQ(f.port->text(), "9090");
  EXPECT_EQ(f.port->placeholderText(), "8080");
  ASSERT_EQ(f.theme->count(), 3);
  EXPECT_EQ(f.theme->itemText(0), "System");
  EXPECT_EQ(f.theme->itemText(1), "Light");
  EXPECT_EQ(f.theme->itemText(2), "Dark");
  EXPECT_EQ(f.theme->currentText(), "Dark");
  EXPECT_FALSE(f.redact->isChecked());
  EXPECT_TRUE(f.removeCA->isChecked());
  EXPECT_EQ(f.hosts->toPlainText(), "pinned.example\nbank.example");
  EXPECT_EQ(f.hosts->placeholderText(), "one host per line, e.g. pinned.example.com");
  EXPECT_EQ(f.status->text(), "");
  // The save button is the main one, last in the footer.
  EXPECT_TRUE(f.save->isDefault());
  EXPECT_LT(f.cancel->x(), f.save->x());

  QWidget* last = f.win;
  for (const char* theme : {"light", "system", "sepia"}) {
    last->close();
    s.Theme = theme;
    d.w.app->Configure({.Settings = s});
    Form g = d.open();
    EXPECT_EQ(g.theme->currentText().toStdString(), std::string_view(theme) == "light" ? "Light" : "System") << theme;
    last = g.win;
  }
}

// A system integration that answers whether it can route this computer.
struct routing : System {
  explicit routing(bool can) : can(can) {}
  base::Result<void> Disable() override { return {}; }
  base::Result<void> Enable() override { return {}; }
  base::Result<void> RemoveCA() override { return {}; }
  bool Routed() override { return false; }
  bool Supported() override { return can; }
  bool can;
};

// Where the computer cannot be routed the program never installs its CA:
// the on-exit removal is off, its setting kept as it is, and why is a
// hover away. Where it can, the box is there to use.
TEST(SettingsWindow, TheOnExitRemovalNeedsARoutableComputer) {
  for (std::shared_ptr<System> sys : std::vector<std::shared_ptr<System>>{
           nullptr, std::make_shared<routing>(false), std::make_shared<routing>(true)}) {
    const bool can = sys && sys->Supported();
    settings::Settings s = settings::Default();
    s.RemoveCAOnExit = true;
    Desktop d(s);
    d.w.app->Configure({.Settings = s,
                        .Apply = [&d](const settings::Settings& n) { return cli::applySettings(d.applied, n); },
                        .System = sys});
    Form f = d.open();
    EXPECT_EQ(f.removeCA->isEnabled(), can);
    EXPECT_TRUE(f.removeCA->isChecked());
    EXPECT_EQ(f.removeCA->toolTip().toStdString(),
              can ? "" : "Pelwin installs no CA on this computer: setting up this system automatically is not "
                         "supported here; see pelwin export-ca for manual steps");
    d.save(f);
    EXPECT_TRUE(d.applied.current.RemoveCAOnExit);
  }
}

TEST(SettingsWindow, FormAgainstTheSavedFileOrTheFault) {
  struct Case {
    std::string threshold, port, hosts;
    // Empty: saved, and the file holds `want`.
    std::string fault;
    int64_t wantThreshold = 3000, wantPort = 8080;
    std::vector<std::string> wantHosts = {};
  };
  const std::vector<Case> cases = {
      {"3000", "0", "", "proxy port 0 is outside 1-65535"},
      {"3000", "1", "", "", 3000, 1},
      {"3000", "65535", "", "", 3000, 65535},
      {"3000", "65536", "", "proxy port 65536 is outside 1-65535"},
      {"3000", "+8081", "", "", 3000, 8081},
      {"3000", "80 80", "", R"(proxy port: "80 80" is not a number)"},
      {"3000", "", "", R"(proxy port: "" is not a number)"},
      {"abc", "8080", "", R"(slow threshold: "abc" is not a number of milliseconds)"},
      {"2.5", "x", "", R"(slow threshold: "2.5" is not a number of milliseconds)"},
      {"0", "8080", "", "slow threshold must be at least 1 ms"},
      {"-5", "8080", "", "slow threshold must be at least 1 ms"},
      {" 1 ", "8080", "", "", 1},
      {"3000", "8080", "a.example, b.example\n\n  \n c.example \na.example,,", "", 3000, 8080,
       {"a.example", "b.example", "c.example", "a.example"}},
      {"3000", "8080", "ok.example\npinned.example:443", R"(passthrough host "pinned.example:443" must be a bare host name)"},
      {"3000", "8080", "a.example/x", R"(passthrough host "a.example/x" must be a bare host name)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold + " | " + c.port + " | " + c.hosts);
    Desktop d;
    Form f = d.open();
    f.fill(c.threshold, c.port, c.hosts);
    d.save(f);
    if (!c.fault.empty()) {
      EXPECT_EQ(openWindow(*d.w.app), f.win) << "the window closed";
      EXPECT_EQ(f.status->text().toStdString(), c.fault);
      EXPECT_EQ(f.status->color(), pal().err);
      EXPECT_FALSE(d.saved());
      EXPECT_EQ(d.w.app->config().Settings, settings::Default());
      EXPECT_EQ(d.statusLine(), "");
      continue;
    }
    EXPECT_EQ(openWindow(*d.w.app), nullptr);
    settings::Loaded file = settings::Load(d.applied.path);
    ASSERT_OK(file.error);
    settings::Settings want = settings::Default();
    want.SlowThresholdMS = c.wantThreshold;
    want.ProxyPort = c.wantPort;
    want.Passthrough = c.wantHosts;
    EXPECT_EQ(file.settings, want);
    EXPECT_EQ(d.w.app->config().Settings, want);
  }
}

TEST(SettingsWindow, ChoicesAndBoxesAreSaved) {
  Desktop d;
  Form f = d.open();
  f.theme->setCurrentText("Light");
  f.redact->setChecked(false);
  f.removeCA->setChecked(true);
  f.hosts->setPlainText("pinned.example");
  d.save(f);
  settings::Settings want = settings::Default();
  want.Theme = "light";
  want.RedactExports = false;
  want.RemoveCAOnExit = true;
  want.Passthrough = {"pinned.example"};
  EXPECT_EQ(settings::Load(d.applied.path).settings, want);
  // The new list applies to the next tunnel.
  EXPECT_TRUE(d.applied.allow->Matches("pinned.example:443"));
  EXPECT_EQ(d.statusLine(), "settings saved");

  // The next window opens over what was saved.
  Form g = d.open();
  EXPECT_EQ(g.theme->currentText(), "Light");
  EXPECT_FALSE(g.redact->isChecked());
  EXPECT_TRUE(g.removeCA->isChecked());
  EXPECT_EQ(g.hosts->toPlainText(), "pinned.example");
}

TEST(SettingsWindow, ANewThemeRecoloursAtOnceWithoutReanalysis) {
  Desktop d;  // pinned light by the test window, then "system" by the defaults
  d.w.app->Configure({.Settings = [] {
                        settings::Settings s = settings::Default();
                        s.Theme = "light";
                        return s;
                      }(),
                      .Apply = [&d](const settings::Settings& n) { return cli::applySettings(d.applied, n); }});
  d.w.add(flowTo(1, "https://a.example/"));
  d.w.settle();
  const int before = *d.changes;
  ASSERT_TRUE(lightVariant());
  Form f = d.open();
  f.theme->setCurrentText("Dark");
  d.save(f);
  EXPECT_FALSE(lightVariant());
  EXPECT_EQ(d.w.app->toolbar()->color(), kDarkPalette.panel);
  EXPECT_EQ(d.w.app->panels()[0]->color(), kDarkPalette.panel);
  EXPECT_EQ(*d.changes, before);
  EXPECT_EQ(d.statusLine(), "settings saved");
  EXPECT_EQ(settings::Load(d.applied.path).settings.Theme, "dark");
}

TEST(SettingsWindow, ANewThresholdReanalysesOnceAndItsReportStays) {
  Desktop d;
  auto slow = flowTo(1, "https://a.example/slow");
  slow->Duration = std::chrono::milliseconds(2000);
  d.w.add(slow);
  d.w.settle();
  auto slowIssues = [&] {
    int n = 0;
    for (const auto& g : d.w.model().IssueGroups()) n += g.Code == "timing.slow" ? 1 : 0;
    return n;
  };
  ASSERT_EQ(slowIssues(), 0);
  const int before = *d.changes;

  Form f = d.open();
  f.fill("1000", "8080", "");
  d.save(f);
  EXPECT_EQ(*d.changes, before + 1);
  EXPECT_EQ(diag::SlowThreshold(), std::chrono::seconds(1));
  // The re-analysis reached the window, and the report came after it.
  EXPECT_EQ(slowIssues(), 1);
  EXPECT_EQ(d.statusLine(), "settings saved");
  // It stays until the next message, past the next change of the store.
  d.w.add(flowTo(2, "https://a.example/next"));
  d.w.settle();
  EXPECT_EQ(d.statusLine(), "settings saved");
}

TEST(SettingsWindow, ANewPortIsForTheNextStart) {
  Desktop d;
  Form f = d.open();
  f.port->setText("8081");
  d.save(f);
  EXPECT_EQ(d.statusLine(), "settings saved; proxy port 8081 applies at the next start");
  EXPECT_EQ(d.w.model().ProxyAddr(), "127.0.0.1:8080");

  // The port the window opened with, kept: nothing about the next start.
  // Enter in the entry saves as the button does.
  Form g = d.open();
  EXPECT_EQ(g.port->text(), "8081");
  QTest::keyClick(g.port, Qt::Key_Return);
  d.w.settle();
  EXPECT_EQ(openWindow(*d.w.app), nullptr);
  EXPECT_EQ(d.statusLine(), "settings saved");
}

TEST(SettingsWindow, AFailedSaveKeepsTheWindowAndAppliesNothing) {
  Desktop d;
  // The settings folder's place is taken by a file.
  std::ofstream(d.dir / "pelwin") << "x";
  d.w.add(flowTo(1, "https://a.example/"));
  d.w.settle();
  const int before = *d.changes;
  d.w.app->say("before");

  Form f = d.open();
  f.fill("1000", "8081", "pinned.example");
  f.theme->setCurrentText("Dark");
  d.save(f);
  EXPECT_EQ(openWindow(*d.w.app), f.win);
  EXPECT_EQ(f.status->text().toStdString(), "mkdir " + d.dir / "pelwin" + ": not a directory");
  EXPECT_EQ(f.status->color(), pal().err);
  EXPECT_EQ(d.statusLine(), "before");
  EXPECT_EQ(d.w.app->config().Settings, settings::Default());
  EXPECT_EQ(d.applied.current, settings::Default());
  EXPECT_FALSE(d.applied.allow->Matches("pinned.example:443"));
  EXPECT_EQ(diag::SlowThreshold(), std::chrono::seconds(3));
  EXPECT_EQ(*d.changes, before);
  EXPECT_TRUE(lightVariant());

  // Fixed, the same window saves.
  std::filesystem::remove(d.dir / "pelwin");
  d.save(f);
  EXPECT_EQ(openWindow(*d.w.app), nullptr);
  EXPECT_EQ(settings::Load(d.applied.path).settings.ProxyPort, 8081);
  EXPECT_FALSE(lightVariant());
}

TEST(SettingsWindow, CancelAndCloseDiscardTheForm) {
  Desktop d;
  for (bool viaButton : {true, false}) {
    Form f = d.open();
    f.fill("1000", "8081", "pinned.example");
    if (viaButton) f.cancel->click();
    else f.win->close();
    d.w.settle();
    EXPECT_EQ(openWindow(*d.w.app), nullptr);
    EXPECT_FALSE(d.saved());
    EXPECT_EQ(d.w.app->config().Settings, settings::Default());
    EXPECT_EQ(d.statusLine(), "");
  }
}

TEST(SettingsWindow, WithoutApplyTheFormIsKeptButNotWritten) {
  Desktop d(settings::Default(), false);
  Form f = d.open();
  f.theme->setCurrentText("Dark");
  f.fill("1000", "8080", "");
  d.save(f);
  EXPECT_FALSE(d.saved());
  EXPECT_EQ(d.w.app->config().Settings.Theme, "dark");
  EXPECT_EQ(d.w.app->config().Settings.SlowThresholdMS, 1000);
  EXPECT_FALSE(lightVariant());
  EXPECT_EQ(d.statusLine(), "settings saved");
}

}  // namespace
}  // namespace pelwin::ui
