// Pictures of the main window holding a real capture, the About window, the
// start-up failure window, the composer and the breakpoint windows, the
// settings window and the toolbar in its routing states, light and dark,
// written where PELWIN_RENDER_DIR says so that they can be looked at.
// Without it they are still drawn, which catches a window that cannot
// paint.
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testwin.h"
#include "ui/about.h"
#include "ui/composer.h"
#include "ui/tooltips.h"

namespace pelwin::ui {
namespace render_test {

void render(QWidget* w, const std::string& name) {
  w->show();
  QApplication::processEvents();
  EXPECT_FALSE(w->grab().isNull()) << name;
  testing::savePicture(w, name);
}

TEST(Render, MainAboutAndFailureWindows) {
  for (const char* variant : {"light", "dark"}) {
    {
      testing::Window empty(variant);
      render(empty.app->window(), std::string("main-empty-") + variant);
    }
    testing::Window w(variant);
    w.loadFixture();
    w.app->sayAfterChange("imported 40 flows from chromium-login.har");
    w.settle();
    QMainWindow* win = w.app->window();
    win->show();
    QApplication::processEvents();
    w.app->tips()->show(w.app->chips()[1], "Replay the selected flow");
    render(win, std::string("main-") + variant);

    QWidget* about = newAboutWindow(win);
    render(about, std::string("about-") + variant);
    about->close();

    std::unique_ptr<QWidget> fatal(newFatalWindow(
        "Pelwin could not start its proxy on 127.0.0.1:8080:\nlisten tcp 127.0.0.1:8080: bind: address already in "
        "use\n\nIs Pelwin already running? Close it, or pick another port in Settings.",
        nullptr));
    render(fatal.get(), std::string("fatal-") + variant);
    std::unique_ptr<QWidget> longPath(newFatalWindow(
        "Pelwin could not start its proxy on 127.0.0.1:8080:\nopen /home/user/" + QString(229, 'p') +
            ": permission denied\n\nIs Pelwin already running? Close it, or pick another port in Settings.",
        nullptr));
    render(longPath.get(), std::string("fatal-long-path-") + variant);
  }
}

// The main window once every layout it asked for has been done: the
// inspector's scroll area sizes its page one event later.
void shoot(testing::Window& w, const std::string& name) {
  for (int i = 0; i < 3; ++i) {
    w.settle();
    QApplication::processEvents();
  }
  QImage img = w.app->window()->grab().toImage();
  EXPECT_FALSE(img.isNull()) << name;
  const QString dir = qEnvironmentVariable("PELWIN_RENDER_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  img.save(dir + "/" + QString::fromStdString(name) + ".png");
}

// The pictures the README shows, from a capture chromium made of a small
// single-sign-on site on this machine: the main window with a flow chosen
// and the inspector on it, light and dark, and the Diagnostics tab.
// scripts/readme-pictures copies them into docs/.
TEST(Render, ReadmePictures) {
  for (const char* variant : {"light", "dark"}) {
    testing::Window w(variant);
    w.loadFixture();
    QMainWindow* win = w.app->window();
    win->resize(1280, 760);
    win->show();
    QApplication::processEvents();
    // The service that drops the ticket from its redirect: a flow with
    // findings of its own.
    int64_t chosen = 0;
    for (const FlowPtr& f : w.model().VisibleFlows()) {
      if (f->Req.URL && f->Req.URL->raw_query.find("ticket=ST-1-") != std::string::npos) chosen = f->ID;
    }
    ASSERT_NE(chosen, 0);
    w.model().SetSelected(chosen);
    w.app->refresh();
    shoot(w, std::string("readme-main-") + variant);
    if (std::string_view(variant) == "light") {
      w.app->flowTabs()->setCurrentIndex(App::kDiagTab);
      shoot(w, "readme-diagnostics-light");
    }
  }
}

TEST(Render, ComposerAndBreakpointWindows) {
  for (const char* variant : {"light", "dark"}) {
    auto reg = bp::New();
    testing::Window w(variant, reg);

    QWidget* composer = openReqModal(*w.app, "Pelwin \u2014 compose", "POST", "https://api.example/v1/items?q=1",
                                     "Accept: application/json\nContent-Type: application/json\n\nAuthorization",
                                     "{\n  \"name\": \"widget\",\n  \"count\": 3\n}", nullptr);
    for (QPushButton* b : composer->findChildren<QPushButton*>()) {
      if (b->text() == "Send") b->click();
    }
    render(composer, std::string("composer-") + variant);

    reg->Add(std::string(bp::kRequest), "", "", "");
    reg->Add(std::string(bp::kResponse), "api.example", "/v1/login", "POST");
    reg->SetEnabled(1, false);
    w.app->openBpManager();
    render(testing::windowsTitled(*w.app, "Pelwin \u2014 breakpoints").back(), std::string("breakpoints-") + variant);
    reg->Remove(1);
    reg->Remove(2);
    w.app->openBpManager();
    render(testing::windowsTitled(*w.app, "Pelwin \u2014 breakpoints").back(),
           std::string("breakpoints-empty-") + variant);

    base::Header h;
    h.add("Content-Type", "text/html; charset=utf-8");
    h.add("Set-Cookie", "SESSION=8f14e45fceea167a; Path=/; HttpOnly; Secure");
    h.add("Cache-Control", "no-store");
    h.add("Location", "https://sso.example/cas/login?service=https%3A%2F%2Fapi.example%2Fv1%2Flogin");
    reg->Add(std::string(bp::kResponse), "", "", "");
    // Never waited for: the window is all this picture needs.
    auto hit = reg->Hit(bp::kResponse, "POST", "api.example", "/v1/login", 302, h);
    w.settle();
    ASSERT_NE(w.app->hitWindow(), nullptr);
    render(w.app->hitWindow(), std::string("hit-") + variant);
  }
}

// A system integration whose operations wait until let go, so that the
// busy state can be drawn.
struct heldSystem : System {
  std::mutex mu;
  std::condition_variable cv;
  bool held = true, routed = false;
  base::Result<void> wait() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return !held; });
    return {};
  }
  void release() {
    std::lock_guard l(mu);
    held = false;
    cv.notify_all();
  }
  base::Result<void> Disable() override { return wait(); }
  base::Result<void> Enable() override { return wait(); }
  base::Result<void> RemoveCA() override { return wait(); }
  bool Routed() override { return routed; }
  bool Supported() override { return true; }
};

TEST(Render, SettingsWindow) {
  for (const char* variant : {"light", "dark"}) {
    testing::Window w(variant);
    settings::Settings s = settings::Default();
    s.Theme = variant;
    s.Passthrough = {"pinned.example.com", "bank.example"};
    w.app->Configure({.Settings = s, .Apply = [](const settings::Settings&) { return base::Result<void>{}; }});
    w.app->openSettings();
    QWidget* win = nullptr;
    for (QWidget* c : w.app->window()->findChildren<QWidget*>()) {
      if (c->isWindow() && c->isVisible()) win = c;
    }
    ASSERT_NE(win, nullptr);
    render(win, std::string("settings-") + variant);
    // A fault, as the footer shows it.
    for (QPushButton* b : win->findChildren<QPushButton*>()) {
      if (b->text() == "Save") {
        win->findChild<QPlainTextEdit*>()->setPlainText("pinned.example.com:443");
        b->click();
      }
    }
    render(win, std::string("settings-fault-") + variant);
    win->close();
    // Where the computer can be routed, the on-exit removal can be chosen.
    w.app->Configure({.Settings = s, .System = std::make_shared<heldSystem>()});
    w.app->openSettings();
    render(testing::windowsTitled(*w.app, "Pelwin \u2014 Settings").back(), std::string("settings-routable-") + variant);
  }
}

// The questions asked before flows are lost, No the default.
TEST(Render, QuestionsThatLoseFlows) {
  for (const char* variant : {"light", "dark"}) {
    testing::Window w(variant);
    w.loadFixture();
    w.app->window()->show();
    QApplication::processEvents();
    for (auto [name, ask] : {std::pair<std::string, void (App::*)()>{"question-delete-", &App::deleteShown},
                             std::pair<std::string, void (App::*)()>{"question-open-", &App::openSession}}) {
      (w.app.get()->*ask)();
      QMessageBox* box = w.app->window()->findChild<QMessageBox*>();
      ASSERT_NE(box, nullptr) << name;
      render(box, name + variant);
      box->reject();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
}

// The toolbar's right end and the File menu without a system integration,
// idle, routed and busy.
TEST(Render, RoutingStates) {
  for (const char* variant : {"light", "dark"}) {
    testing::Window w(variant);
    QMainWindow* win = w.app->window();
    win->show();
    QMenu* file = win->menuBar()->actions().front()->menu();
    auto shoot = [&](const std::string& state) {
      w.settle();
      QApplication::processEvents();
      render(w.app->toolbar(), "toolbar-" + state + "-" + variant);
      file->popup(win->mapToGlobal(QPoint(0, 0)));
      QApplication::processEvents();
      render(file, "filemenu-" + state + "-" + variant);
      file->hide();
    };
    shoot("unsupported");
    auto sys = std::make_shared<heldSystem>();
    Config cfg;
    cfg.Settings.Theme = variant;
    cfg.System = sys;
    w.app->Configure(cfg);
    shoot("idle");
    sys->routed = true;
    w.app->syncSystem();
    shoot("routed");
    w.app->toggleSystem();
    shoot("busy");
    sys->release();
    for (int i = 0; i < 1000 && !w.app->routeItem()->isEnabled(); ++i) {
      drainPosted();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(w.app->routeItem()->isEnabled());
  }
}

}  // namespace
}  // namespace pelwin::ui
