// The About window, the start-up failure window, the update offer and the
// build line they show.
#include "ui/about.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

#include "testwin.h"

namespace pelwin::ui {
namespace about_test {

std::vector<QWidget*> aboutWindows(App& app) {
  std::vector<QWidget*> out;
  for (QWidget* w : app.window()->findChildren<QWidget*>()) {
    if (w->isWindow() && w->windowTitle() == "About Pelwin") out.push_back(w);
  }
  return out;
}

std::vector<std::string> texts(QWidget* w) {
  std::vector<std::string> out;
  for (canvasText* t : w->findChildren<canvasText*>()) out.push_back(t->text().toStdString());
  return out;
}

bool holds(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

QPushButton* button(QWidget* w, const QString& text) {
  for (QPushButton* b : w->findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

TEST(About, EachWindowCopiesForItself) {
  testing::Window w;
  w.app->openAbout();
  w.app->openAbout();
  std::vector<QWidget*> wins = aboutWindows(*w.app);
  ASSERT_EQ(wins.size(), 2u);
  for (QWidget* win : wins) {
    EXPECT_EQ(win->minimumSize(), QSize(420, 380));
    EXPECT_EQ(win->maximumSize(), QSize(420, 380));
    std::vector<std::string> shown = texts(win);
    EXPECT_TRUE(holds(shown, "Pelwin"));
    EXPECT_TRUE(holds(shown, "Web session debugger"));
    EXPECT_TRUE(holds(shown, "Version " + version::String()));
    EXPECT_TRUE(holds(shown, buildLine()));
  }
  QGuiApplication::clipboard()->clear();
  button(wins[0], "Copy details")->click();
  EXPECT_TRUE(holds(texts(wins[0]), "copied"));
  EXPECT_FALSE(holds(texts(wins[1]), "copied"));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), buildLine());
  button(wins[1], "Close")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(aboutWindows(*w.app).size(), 1u);
}

TEST(About, BuildLineNamesWhatTheBuildRecorded) {
  using version::BuildInfo;
  const std::string tail = buildLine(std::nullopt).substr(std::string("Pelwin 0.9.4").size());
  EXPECT_EQ(buildLine(std::nullopt).rfind("Pelwin 0.9.4 \u00B7 ", 0), 0u);
  EXPECT_EQ(buildLine(BuildInfo{{{"vcs.revision", "abc1234def"}, {"vcs.modified", "false"}}, {{"qt", "6.4.2"}}}),
            "Pelwin 0.9.4 (abc1234) \u00B7 Qt 6.4.2" + tail);
  EXPECT_EQ(buildLine(BuildInfo{{{"vcs.revision", "abc1234def"}, {"vcs.modified", "true"}}, {{"fmt", "9.1.0"}}}),
            "Pelwin 0.9.4 (abc1234-dirty)" + tail);
  // This build records the toolkit.
  EXPECT_NE(buildLine().find(" \u00B7 Qt 6."), std::string::npos);
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_TRUE(tail.ends_with(" \u00B7 linux/amd64"));
#endif
}

// Takes the addresses the desktop would open in a browser.
class urlCatcher : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> opened;
 public slots:
  void open(const QUrl& u) { opened.push_back(u); }
};

TEST(UpdateOffer, NamesBothReleasesAndOpensTheDownloadPage) {
  testing::Window w;
  urlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  for (const char* choice : {"Not now", "Download"}) {
    std::thread([&] { w.app->OfferUpdate("1.0.1"); }).join();
    w.settle();
    auto* box = w.app->window()->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Update available");
    EXPECT_EQ(box->text().toStdString(), "Pelwin 1.0.1 is available. You have 0.9.4.");
    ASSERT_NE(button(box, "Not now"), nullptr);
    button(box, choice)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(catcher.opened.size(), 1u);
  EXPECT_EQ(catcher.opened[0].toString().toStdString(), "https://pelwin.dev/#download");
}

TEST(Fatal, LongErrorWrapsInsideTheWindow) {
  bool quit = false;
  const std::string msg =
      "Pelwin could not start its proxy on 127.0.0.1:8080:\nlisten tcp 127.0.0.1:8080: bind: address already in use "
      "by another program that holds the port for a long time\n\nIs Pelwin already running? Close it, or pick another "
      "port in Settings.";
  std::unique_ptr<QWidget> win(newFatalWindow(QString::fromStdString(msg), [&] { quit = true; }));
  win->show();
  QApplication::processEvents();
  EXPECT_EQ(win->windowTitle(), "Pelwin");
  EXPECT_EQ(win->size(), QSize(440, 180));
  auto* label = win->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text().toStdString(), msg);
  EXPECT_TRUE(label->wordWrap());
  // More lines than the message has line feeds, all of them inside.
  EXPECT_GT(label->heightForWidth(label->width()), 4 * label->fontMetrics().height());
  EXPECT_LE(label->heightForWidth(label->width()), label->height());
  button(win.get(), "Quit")->click();
  EXPECT_TRUE(quit);
}

// A word wider than the window (a long path in the error) is broken inside
// the word: the window keeps its width, grows only as tall as the lines
// need, and Quit stays in it.
TEST(Fatal, ALongWordWrapsInsideTheWindow) {
  const std::string path = "/home/user/" + std::string(229, 'p');
  ASSERT_EQ(path.size(), 240u);
  const std::string msg = "Pelwin could not start its proxy on 127.0.0.1:8080:\nopen " + path +
                          ": permission denied\n\nIs Pelwin already running? Close it, or pick another port in Settings.";
  std::unique_ptr<QWidget> win(newFatalWindow(QString::fromStdString(msg), nullptr));
  win->show();
  QApplication::processEvents();
  EXPECT_EQ(win->width(), 440);
  EXPECT_GE(win->height(), 180);
  EXPECT_LT(win->height(), 260);
  QPushButton* quit = button(win.get(), "Quit");
  ASSERT_NE(quit, nullptr);
  const QRect at(quit->mapTo(win.get(), QPoint(0, 0)), quit->size());
  EXPECT_TRUE(win->rect().contains(at)) << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
  auto* label = win->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text().toStdString(), msg);
  EXPECT_LE(label->heightForWidth(label->width()), label->height());
  EXPECT_LE(label->mapTo(win.get(), QPoint(label->width(), 0)).x(), win->width());
}

}  // namespace
}  // namespace pelwin::ui

#include "about_test.moc"
