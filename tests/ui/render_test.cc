// Pictures of the main window holding a real capture, the About window and
// the start-up failure window, light and dark, written where
// PELWIN_RENDER_DIR says so that they can be looked at. Without it they are
// still drawn, which catches a window that cannot paint.
#include <QMainWindow>

#include <gtest/gtest.h>

#include "testwin.h"
#include "ui/about.h"
#include "ui/tooltips.h"

namespace pelwin::ui {
namespace {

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
  }
}

}  // namespace
}  // namespace pelwin::ui
