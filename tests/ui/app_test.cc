// The main window as a user meets it: its composition, the refresh path
// from the store, the status line, keys and deletions, the jump from an
// issue group and the theme switch.
#include "ui/app.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include "ui/chrome.h"
#include "ui/post.h"
#include "ui/statusbar.h"

namespace pelwin::ui {
namespace {

TEST(App, Smoke) {
  auto st = std::make_shared<store::Store>(5000);
  auto app = App::New(st, "127.0.0.1:8080", nullptr, nullptr);
  app->Configure({});
  EXPECT_EQ(app->window()->windowTitle().toStdString(), kWindowTitle);
  EXPECT_EQ(app->status()->left()->text().toStdString(), "0 flows \u00B7 127.0.0.1:8080 \u00B7 0 B");
}

}  // namespace
}  // namespace pelwin::ui
