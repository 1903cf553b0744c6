// The breakpoint windows over the real proxy: curl's requests paused, shown
// one at a time oldest first, edited and continued; and the manager.
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>

#include <gtest/gtest.h>

#include "livewin.h"

namespace pelwin::ui {
namespace breakpoints_test {

using namespace std::chrono_literals;
using pelwin::testing::RunResult;
using testing::LiveWindow;
using testing::valuesOf;
using testing::waitFor;

QPushButton* button(QWidget* w, const QString& text) {
  for (QPushButton* b : w->findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

std::vector<std::string> texts(QWidget* w) {
  std::vector<std::string> out;
  for (canvasText* t : w->findChildren<canvasText*>()) {
    if (t->isVisibleTo(w)) out.push_back(t->text().toStdString());
  }
  return out;
}

bool holds(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

QPlainTextEdit* headerEntry(QWidget* hitWin) { return hitWin->findChild<QPlainTextEdit*>(); }

std::vector<std::string> lines(const QString& text) {
  std::vector<std::string> out;
  for (const QString& l : text.split('\n')) out.push_back(l.toStdString());
  return out;
}

// Waits for the hit window, which must be titled `title`.
QWidget* hitWindowTitled(LiveWindow& w, const std::string& title) {
  EXPECT_TRUE(waitFor([&] { return w.app->hitWindow() != nullptr; })) << "no hit window for " << title;
  QWidget* win = w.app->hitWindow();
  if (win) {
    EXPECT_EQ(win->windowTitle().toStdString(), title);
  }
  return win;
}

bool stillPaused(std::future<RunResult>& f) { return f.wait_for(200ms) == std::future_status::timeout; }

TEST(BreakpointsLive, APausedRequestIsEditedAndContinued) {
  testing::echoOrigin origin;
  LiveWindow w;
  w.reg->Add(std::string(bp::kRequest), origin.addr(), "/bp", "");
  auto paused = w.curlAsync({"-H", "X-Keep: 1", origin.url("/bp/item?q=1")});
  QWidget* win = hitWindowTitled(w, "Pelwin \u2014 breakpoint: request GET /bp/item @" + origin.addr());
  ASSERT_TRUE(win);
  EXPECT_EQ(win->size(), QSize(640, 420));
  EXPECT_TRUE(holds(texts(win), "request \u00b7 GET " + origin.addr() + "/bp/item"));
  QPlainTextEdit* entry = headerEntry(win);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->placeholderText(), "edit headers, one per line");
  const std::vector<std::string> shown = lines(entry->toPlainText());
  EXPECT_TRUE(holds(shown, "Accept: */*")) << entry->toPlainText().toStdString();
  EXPECT_TRUE(holds(shown, "X-Keep: 1")) << entry->toPlainText().toStdString();

  // Other connections go on meanwhile.
  RunResult other = w.curl({origin.url("/other")});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(w.take()->Req.URL->path, "/other");
  EXPECT_TRUE(stillPaused(paused));

  // A text that does not parse keeps the message paused.
  entry->setPlainText("Accept: */*\nX-Keep 1");
  button(win, "Continue")->click();
  EXPECT_TRUE(holds(texts(win), "line 2: want \"Name: value\", got \"X-Keep 1\""));
  EXPECT_EQ(w.app->hitWindow(), win);
  EXPECT_TRUE(stillPaused(paused));

  entry->setPlainText("Accept: */*\nX-Edited: yes\nx-edited: twice");
  button(win, "Continue")->click();
  RunResult r = paused.get();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(w.app->hitWindow(), nullptr);
  EXPECT_TRUE(w.app->pendingHits().empty());
  std::vector<pelwin::testing::TestRequest> seen = origin.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/bp/item?q=1");
  EXPECT_EQ(valuesOf(seen[1], "X-Edited"), (std::vector<std::string>{"yes", "twice"}));
  EXPECT_TRUE(valuesOf(seen[1], "X-Keep").empty());
  EXPECT_TRUE(valuesOf(seen[1], "User-Agent").empty());
  // The flow records the request as it went on.
  auto f = w.take();
  EXPECT_EQ(f->Req.Header.values("X-Edited").size(), 2u);
  EXPECT_FALSE(f->Req.Header.has("X-Keep"));
}

TEST(BreakpointsLive, HitsAreShownOneAtATimeOldestFirst) {
  testing::echoOrigin origin;
  LiveWindow w;
  w.reg->Add(std::string(bp::kRequest), "", "/q", "");
  auto first = w.curlAsync({"-H", "X-Keep: 1", origin.url("/q/1")});
  QWidget* win = hitWindowTitled(w, "Pelwin \u2014 breakpoint: request GET /q/1 @" + origin.addr());
  ASSERT_TRUE(win);
  auto second = w.curlAsync({"-H", "X-Keep: 2", origin.url("/q/2")});
  ASSERT_TRUE(waitFor([&] { return w.app->pendingHits().size() == 2; }));
  EXPECT_EQ(w.app->hitWindow(), win);
  const QString secondTitle = QString::fromStdString("Pelwin \u2014 breakpoint: request GET /q/2 @" + origin.addr());
  EXPECT_TRUE(testing::windowsTitled(*w.app, secondTitle).empty());

  // Closed from its title bar: the message goes on as it was, and the next
  // one's window opens.
  headerEntry(win)->setPlainText("X-Lost: edit");
  win->close();
  RunResult r1 = first.get();
  ASSERT_EQ(r1.status, 0) << r1.err;
  QWidget* next = hitWindowTitled(w, "Pelwin \u2014 breakpoint: request GET /q/2 @" + origin.addr());
  ASSERT_TRUE(next);
  EXPECT_NE(next, win);
  EXPECT_EQ(w.app->pendingHits().size(), 1u);
  EXPECT_TRUE(stillPaused(second));

  headerEntry(next)->setPlainText("X-Second: edited");
  button(next, "Continue")->click();
  RunResult r2 = second.get();
  ASSERT_EQ(r2.status, 0) << r2.err;
  EXPECT_EQ(w.app->hitWindow(), nullptr);
  EXPECT_TRUE(w.app->pendingHits().empty());

  std::vector<pelwin::testing::TestRequest> seen = origin.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/q/1");
  EXPECT_EQ(valuesOf(seen[0], "X-Keep"), std::vector<std::string>{"1"});
  EXPECT_TRUE(valuesOf(seen[0], "X-Lost").empty());
  EXPECT_FALSE(valuesOf(seen[0], "User-Agent").empty());
  EXPECT_EQ(seen[1].path, "/q/2");
  EXPECT_EQ(valuesOf(seen[1], "X-Second"), std::vector<std::string>{"edited"});
  EXPECT_TRUE(valuesOf(seen[1], "X-Keep").empty());
}

// What the window answers, whatever the proxy makes of it: the header as
// edited, an empty one for an emptied entry, none when closed.
TEST(Breakpoints, TheWindowAnswersWithTheEntrysHeader) {
  auto reg = bp::New();
  testing::Window w("light", reg);
  reg->Add(std::string(bp::kRequest), "", "", "");
  base::Header h;
  h.add("Accept", "*/*");
  struct Case {
    std::string name;
    QString text;  // null: closed instead of continued
    std::optional<base::Header> want;
  };
  base::Header edited;
  edited.add("Accept", "text/html");
  edited.add("X-New", "1");
  const Case cases[] = {
      {"edited", "accept: text/html\n\nX-New: 1", edited},
      {"emptied", "", base::Header{}},
      {"closed", QString(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hit = reg->Hit(bp::kRequest, "GET", "h.example", "/", 0, h);
    w.settle();
    QWidget* win = w.app->hitWindow();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(headerEntry(win)->toPlainText(), "Accept: */*");
    if (c.text.isNull()) {
      win->close();
    } else {
      headerEntry(win)->setPlainText(c.text);
      button(win, "Continue")->click();
    }
    EXPECT_EQ(w.app->hitWindow(), nullptr);
    EXPECT_EQ(hit->Wait(), c.want);  // answered already: does not block
  }
}

TEST(BreakpointsLive, APausedResponseShowsItsStatus) {
  testing::echoOrigin origin;
  LiveWindow w;
  w.reg->Add(std::string(bp::kResponse), "", "/missing", "get");
  auto paused = w.curlAsync({"-i", origin.url("/missing/page")});
  QWidget* win = hitWindowTitled(w, "Pelwin \u2014 breakpoint: response GET /missing/page @" + origin.addr() +
                                        " \u2192 404");
  ASSERT_TRUE(win);
  EXPECT_TRUE(holds(texts(win), "response \u00b7 GET " + origin.addr() + "/missing/page \u2192 404"));
  QPlainTextEdit* entry = headerEntry(win);
  EXPECT_TRUE(holds(lines(entry->toPlainText()), "X-Origin: yes")) << entry->toPlainText().toStdString();
  entry->setPlainText(entry->toPlainText().replace("X-Origin: yes", "X-Origin: edited"));
  button(win, "Continue")->click();
  RunResult r = paused.get();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("HTTP/1.1 404")) << r.out;
  EXPECT_NE(r.out.find("X-Origin: edited\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(w.take()->Resp.Header.get("X-Origin"), "edited");
}

// An emptied entry sends the message on with no headers; a window closed
// unanswered lets it go as it was. What the origin and the client receive.
TEST(BreakpointsLive, AnEmptiedEntrySendsNoHeaders) {
  testing::echoOrigin origin;
  LiveWindow w;
  struct Case {
    std::string_view kind;
    bool emptied;  // else closed
  };
  const Case cases[] = {
      {bp::kRequest, true}, {bp::kRequest, false}, {bp::kResponse, true}, {bp::kResponse, false}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/e/" + std::to_string(++n);
    SCOPED_TRACE(std::string(c.kind) + (c.emptied ? " emptied" : " closed"));
    w.reg->Add(std::string(c.kind), "", path, "");
    auto paused = w.curlAsync({"-i", "-H", "X-Keep: 1", origin.url(path)});
    ASSERT_TRUE(waitFor([&] { return w.app->hitWindow() != nullptr; }));
    QWidget* win = w.app->hitWindow();
    if (c.emptied) {
      headerEntry(win)->setPlainText("");
      button(win, "Continue")->click();
    } else {
      win->close();
    }
    RunResult r = paused.get();
    ASSERT_EQ(r.status, 0) << r.err;
    auto f = w.take();
    const pelwin::testing::TestRequest got = origin.seen().back();
    ASSERT_EQ(got.path, path);
    if (c.kind == bp::kRequest) {
      // Only what the proxy needs to address the origin: its Host line.
      std::vector<std::string> names;
      for (const auto& fl : got.fields) names.push_back(fl.name);
      if (c.emptied) {
        EXPECT_EQ(names, std::vector<std::string>{"Host"});
        EXPECT_TRUE(f->Req.Header.empty());
      } else {
        EXPECT_EQ(valuesOf(got, "X-Keep"), std::vector<std::string>{"1"});
        EXPECT_FALSE(valuesOf(got, "User-Agent").empty());
        EXPECT_TRUE(f->Req.Header.has("X-Keep"));
      }
    } else {
      EXPECT_EQ(r.out.find("X-Origin:") != std::string::npos, !c.emptied) << r.out;
      EXPECT_EQ(f->Resp.Header.has("X-Origin"), !c.emptied);
      if (c.emptied) {
        EXPECT_TRUE(f->Resp.Header.empty());
      }
      // The body still arrives whole.
      EXPECT_NE(r.out.find("X-Keep: 1\n"), std::string::npos) << r.out;
    }
    w.reg->Remove(w.reg->List().back().ID);
  }
}

TEST(BreakpointsLive, QueuedHitsGoOnWhenTheWindowGoes) {
  testing::echoOrigin origin;
  auto w = std::make_unique<LiveWindow>();
  w->reg->Add(std::string(bp::kRequest), "", "", "");
  auto first = w->curlAsync({origin.url("/1")});
  ASSERT_TRUE(waitFor([&] { return w->app->hitWindow() != nullptr; }));
  auto second = w->curlAsync({origin.url("/2")});
  ASSERT_TRUE(waitFor([&] { return w->app->pendingHits().size() == 2; }));
  w.reset();
  EXPECT_EQ(first.get().status, 0);
  EXPECT_EQ(second.get().status, 0);
  EXPECT_EQ(origin.seen().size(), 2u);
}

// The manager's parts, found by what the user sees.
struct manager {
  QWidget* win = nullptr;
  QComboBox* kind = nullptr;
  QLineEdit *host = nullptr, *path = nullptr, *method = nullptr;

  explicit manager(QWidget* w) : win(w) {
    kind = w->findChild<QComboBox*>();
    for (QLineEdit* e : w->findChildren<QLineEdit*>()) {
      if (e->placeholderText() == "host (any)") host = e;
      if (e->placeholderText() == "/path prefix (any)") path = e;
      if (e->placeholderText() == "method (any)") method = e;
    }
  }
  std::vector<QCheckBox*> checks() const {
    QList<QCheckBox*> all = win->findChildren<QCheckBox*>();
    return {all.begin(), all.end()};
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const std::string& t : texts(win)) {
      if (t.starts_with("request ") || t.starts_with("response ")) out.push_back(t);
    }
    return out;
  }
  bool emptyShown() const { return holds(texts(win), "No breakpoints. Add one above; empty fields match anything."); }
  void removeRow(size_t i) {
    std::vector<QPushButton*> removes;
    for (QPushButton* b : win->findChildren<QPushButton*>()) {
      if (b->text() == "Remove") removes.push_back(b);
    }
    ASSERT_LT(i, removes.size());
    removes[i]->click();
    // The old rows go once the click has been handled.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

TEST(Breakpoints, ManagerAddsSwitchesAndRemoves) {
  testing::registerRules();
  auto st = std::make_shared<store::Store>(10);
  auto reg = bp::New();
  auto app = App::New(st, "127.0.0.1:8080", nullptr, reg);
  chipButton* chip = app->chips()[3];
  EXPECT_EQ(chip->tip(), "Breakpoints");
  chip->tap();
  std::vector<QWidget*> wins = testing::windowsTitled(*app, "Pelwin \u2014 breakpoints");
  ASSERT_EQ(wins.size(), 1u);
  manager m(wins[0]);
  EXPECT_EQ(m.win->size(), QSize(640, 420));
  ASSERT_TRUE(m.kind && m.host && m.path && m.method);
  EXPECT_EQ(m.kind->count(), 2);
  EXPECT_EQ(m.kind->itemText(0), "request");
  EXPECT_EQ(m.kind->itemText(1), "response");
  EXPECT_EQ(m.kind->currentText(), "request");
  EXPECT_TRUE(m.emptyShown());
  EXPECT_TRUE(m.rows().empty());

  button(m.win, "Add")->click();
  EXPECT_EQ(m.rows(), std::vector<std::string>{"request  *  *  *"});
  EXPECT_FALSE(m.emptyShown());

  m.kind->setCurrentIndex(1);
  m.host->setText("  api.example:8443 ");
  m.path->setText("/v1 ");
  m.method->setText(" post");
  button(m.win, "Add")->click();
  EXPECT_EQ(m.rows(), (std::vector<std::string>{"request  *  *  *", "response  api.example:8443  /v1  post"}));
  EXPECT_EQ(m.kind->currentText(), "response");
  for (QLineEdit* e : {m.host, m.path, m.method}) EXPECT_TRUE(e->text().isEmpty());
  std::vector<bp::Breakpoint> list = reg->List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], (bp::Breakpoint{.ID = list[1].ID, .Kind = "response", .Host = "api.example:8443", .Path = "/v1",
                                     .Method = "post", .Enabled = true}));

  // Switched off in place: the registry changes, the rows stay as they are.
  std::vector<QCheckBox*> checks = m.checks();
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_TRUE(checks[0]->isChecked() && checks[1]->isChecked());
  checks[0]->click();
  EXPECT_FALSE(reg->List()[0].Enabled);
  EXPECT_TRUE(reg->List()[1].Enabled);
  EXPECT_EQ(m.checks(), checks);

  // A second manager shows the registry as it is now.
  app->openBpManager();
  wins = testing::windowsTitled(*app, "Pelwin \u2014 breakpoints");
  ASSERT_EQ(wins.size(), 2u);
  manager other(wins[1]);
  ASSERT_EQ(other.checks().size(), 2u);
  EXPECT_FALSE(other.checks()[0]->isChecked());

  m.removeRow(0);
  EXPECT_EQ(m.rows(), std::vector<std::string>{"response  api.example:8443  /v1  post"});
  EXPECT_EQ(other.rows().size(), 2u);  // not redrawn by the other window
  m.removeRow(0);
  EXPECT_TRUE(m.rows().empty());
  EXPECT_TRUE(m.emptyShown());
  EXPECT_TRUE(reg->List().empty());

  app.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Every entry of the manager shows its whole placeholder, which says what
// an empty entry matches: the room Qt draws it in holds all of it.
TEST(Breakpoints, TheManagersEntriesShowTheirWholePlaceholders) {
  testing::registerRules();
  auto st = std::make_shared<store::Store>(10);
  auto app = App::New(st, "127.0.0.1:8080", nullptr, bp::New());
  app->openBpManager();
  std::vector<QWidget*> wins = testing::windowsTitled(*app, "Pelwin \u2014 breakpoints");
  ASSERT_EQ(wins.size(), 1u);
  QApplication::processEvents();
  manager m(wins[0]);
  ASSERT_TRUE(m.host && m.path && m.method);
  for (QLineEdit* e : {m.host, m.path, m.method}) {
    // Where QLineEdit draws its text: the style's contents, less the text
    // margins and two units either side.
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->rect();
    opt.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e);
    const QRect contents = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
    EXPECT_GE(contents.width() - 4, QFontMetrics(e->font()).horizontalAdvance(e->placeholderText()))
        << e->placeholderText().toStdString() << " in " << e->width();
  }
  app.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace pelwin::ui
