// What the window tests share: a main window over a store of its own, flows
// made to order, the fixture capture, and pictures of what is on screen.
#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMainWindow>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rules/rules.h"
#include "source/har/har.h"
#include "store/store.h"
#include "support/flow.h"
#include "support/result.h"
#include "ui/app.h"
#include "ui/chrome.h"
#include "ui/post.h"

namespace pelwin::ui::testing {

// The detectors, registered once for the whole executable.
inline void registerRules() {
  static const bool done = [] {
    rules::RegisterAll();
    return true;
  }();
  (void)done;
}

inline std::shared_ptr<capture::Flow> flowTo(int64_t id, std::string url, int status = 200, std::string client = "") {
  FlowBuilder b(id);
  b.method("GET").proto("HTTP/1.1").status(status).client(std::move(client)).duration(std::chrono::milliseconds(20));
  if (auto u = base::Url::parse(url)) {
    b.scheme(u->scheme).url(std::move(*u));
  } else {
    b.scheme("https");
  }
  return b.ptr();
}

// A window as the desktop mode makes it, pinned to a variant unless told
// otherwise, with every posted job run.
struct Window {
  std::shared_ptr<store::Store> st = std::make_shared<store::Store>(5000);
  std::unique_ptr<App> app;

  explicit Window(std::string theme = "light", std::shared_ptr<bp::Registry> reg = nullptr) {
    registerRules();
    app = App::New(st, "127.0.0.1:8080", nullptr, std::move(reg));
    Config cfg;
    cfg.Settings.Theme = std::move(theme);
    app->Configure(std::move(cfg));
  }
  ~Window() {
    app.reset();
    // Jobs the window posted and its widgets' deferred deletions.
    drainPosted();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void add(std::shared_ptr<capture::Flow> f) { st->Add(std::move(f)); }
  // Every posted job, the refreshes of the store's changes among them.
  void settle() { ASSERT_TRUE(drainPosted()); }
  Model& model() { return app->model(); }
  void loadFixture(const std::string& name = "chromium-login.har") {
    auto flows = har::Import("fixtures/har/" + name);
    ASSERT_OK(flows);
    for (capture::Flow& f : *flows) st->Add(std::move(f));
    settle();
  }
};

// Waits out the layout passes of the window `top` and the paints they ask
// for. A pass that changes a size asks the parent for the next one, a level
// per turn of the event loop, and each repaints the window: on a busy
// machine no fixed wait is long enough. Done when a wait saw no widget of
// the window ask for a layout; false if that never came within 10 s.
inline bool layoutsDone(QWidget* top) {
  struct watch : QObject {
    QWidget* top = nullptr;
    bool asked = false;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::LayoutRequest && o->isWidgetType() && static_cast<QWidget*>(o)->window() == top) {
        asked = true;
      }
      return false;
    }
  } seen;
  seen.top = top;
  qApp->installEventFilter(&seen);
  bool done = false;
  for (int i = 0; i < 200 && !done; ++i) {
    seen.asked = false;
    QTest::qWait(50);
    done = !seen.asked;
  }
  qApp->removeEventFilter(&seen);
  return done;
}

// The open top-level windows of `app` with exactly this title.
inline std::vector<QWidget*> windowsTitled(App& app, const QString& title) {
  std::vector<QWidget*> out;
  for (QWidget* w : app.window()->findChildren<QWidget*>()) {
    if (w->isWindow() && w->isVisible() && w->windowTitle() == title) out.push_back(w);
  }
  return out;
}

// Writes a picture of `w` where PELWIN_RENDER_DIR says, to be looked at.
inline void savePicture(QWidget* w, const std::string& name) {
  const QString dir = qEnvironmentVariable("PELWIN_RENDER_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + QString::fromStdString(name) + ".png");
}

// The colour of one pixel of what `w` paints.
inline QColor pixelAt(QWidget* w, QPoint at) {
  QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  w->render(&img);
  return img.pixelColor(at);
}

}  // namespace pelwin::ui::testing
