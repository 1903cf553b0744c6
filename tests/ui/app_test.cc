// The main window as a user meets it: its composition and menus, the path
// from the store to the screen, the status line, keys and deletions, the
// jump from an issue group, the theme switch, and the end of the loop.
#include "ui/app.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "testwin.h"
#include "ui/hostpanel.h"
#include "ui/statusbar.h"
#include "ui/theme.h"

namespace pelwin::ui {
namespace app_test {

using namespace std::chrono_literals;

using testing::flowTo;
using testing::Window;

std::string text(canvasText* t) { return t->text().toStdString(); }

std::vector<std::string> menuItems(QMenu* m) {
  std::vector<std::string> out;
  for (QAction* a : m->actions()) out.push_back(a->isSeparator() ? "—" : a->text().toStdString());
  return out;
}

QMessageBox* openBox(App& app) { return app.window()->findChild<QMessageBox*>(); }

const IssueGroup* groupOf(const std::vector<IssueGroup>& groups, std::string_view code) {
  for (const IssueGroup& g : groups) {
    if (g.Code == code) return &g;
  }
  return nullptr;
}

TEST(MainWindow, ComposedAsTheUserSeesIt) {
  Window w;
  QMainWindow* win = w.app->window();
  EXPECT_EQ(win->windowTitle().toStdString(), "Pelwin \u2014 web session debugger");
  EXPECT_EQ(win->size(), QSize(1160, 720));

  QTabWidget* tabs = w.app->flowTabs();
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), "Flows");
  EXPECT_EQ(tabs->tabText(1), "Diagnostics");
  EXPECT_EQ(tabs->tabText(2), "Hosts");
  EXPECT_EQ(w.app->groupCheck()->text(), "group by session");

  win->show();
  QApplication::processEvents();
  QList<int> sizes = w.app->split()->sizes();
  ASSERT_EQ(sizes.size(), 2);
  EXPECT_NEAR(double(sizes[0]) / (sizes[0] + sizes[1]), 0.35, 0.01);

  QList<QMenu*> menus;
  for (QAction* a : win->menuBar()->actions()) menus.push_back(a->menu());
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->title(), "File");
  EXPECT_EQ(menus[1]->title(), "Flow");
  EXPECT_EQ(menus[2]->title(), "Help");
  EXPECT_EQ(menuItems(menus[0]), (std::vector<std::string>{
                                     "Open session\u2026", "Save session\u2026", "—", "Import HAR\u2026",
                                     "Export HAR\u2026", "Export report\u2026", "—",
                                     "Route this computer through Pelwin", "Remove the Pelwin CA from this computer",
                                     "—", "Settings\u2026"}));
  EXPECT_EQ(menuItems(menus[1]), (std::vector<std::string>{"Copy URL", "Copy as cURL", "Replay\u2026", "Compose\u2026",
                                                           "—", "Delete (Del)", "Delete the flows shown\u2026"}));
  EXPECT_EQ(menuItems(menus[2]), (std::vector<std::string>{"About Pelwin"}));
  for (QMenu* m : menus) {
    for (QAction* a : m->actions()) EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
  }
}

// A stand-in for the operating system's integration, which exists on
// Windows only.
struct fakeSystem : System {
  bool routed = false;
  base::Result<void> Disable() override { return {}; }
  base::Result<void> Enable() override { return {}; }
  base::Result<void> RemoveCA() override { return {}; }
  bool Routed() override { return routed; }
  bool Supported() override { return true; }
};

TEST(MainWindow, RoutingControlsFollowTheSystemIntegration) {
  Window w;
  // Without one: the button hidden, both items disabled.
  EXPECT_TRUE(w.app->sysBtn()->isHidden());
  EXPECT_FALSE(w.app->routeItem()->isEnabled());
  EXPECT_FALSE(w.app->removeCAItem()->isEnabled());

  auto sys = std::make_shared<fakeSystem>();
  sys->routed = true;
  Config cfg;
  cfg.Settings.Theme = "light";
  cfg.System = sys;
  w.app->Configure(cfg);
  EXPECT_FALSE(w.app->sysBtn()->isHidden());
  EXPECT_TRUE(w.app->sysBtn()->active());
  EXPECT_EQ(w.app->sysBtn()->tip(), "Stop routing this computer through Pelwin (restores the system proxy)");
  EXPECT_TRUE(w.app->routeItem()->isEnabled());
  EXPECT_TRUE(w.app->routeItem()->isChecked());
  EXPECT_TRUE(w.app->removeCAItem()->isEnabled());
}

TEST(MainWindow, HintNamesTheAddressWhileThereAreNoFlows) {
  Window w;
  // Without system integration the computer button is hidden, and the hint
  // does not name it.
  EXPECT_EQ(w.app->listHint()->text().toStdString(), "Point a browser at 127.0.0.1:8080, or File > Open session.");
  Config cfg;
  cfg.Settings.Theme = "light";
  cfg.System = std::make_shared<fakeSystem>();
  w.app->Configure(cfg);
  EXPECT_EQ(w.app->listHint()->text().toStdString(),
            "Click the computer button to route this computer through Pelwin,\nor point a browser at 127.0.0.1:8080, "
            "or File > Open session.");
  EXPECT_FALSE(w.app->listHint()->isHidden());
  w.add(flowTo(1, "https://a.example/x"));
  w.settle();
  EXPECT_TRUE(w.app->listHint()->isHidden());

  // "Clear all flows" asks nothing.
  w.app->chips()[0]->tap();
  EXPECT_EQ(openBox(*w.app), nullptr);
  w.settle();
  EXPECT_EQ(w.st->Snapshot().Flows.size(), 0u);
  EXPECT_FALSE(w.app->listHint()->isHidden());
}

TEST(MainWindow, FlowsFromAnotherThreadShowOnceThePostedWorkRuns) {
  Window w;
  std::thread([&] {
    for (int i = 1; i <= 50; ++i) w.add(flowTo(i, "https://h" + std::to_string(i % 3) + ".example/p"));
  }).join();
  EXPECT_EQ(text(w.app->status()->left()), "0 flows \u00B7 127.0.0.1:8080 \u00B7 0 B");
  w.settle();
  EXPECT_EQ(text(w.app->status()->left()), "50 flows \u00B7 127.0.0.1:8080 \u00B7 0 B");
  EXPECT_EQ(w.app->status()->right()->text().toStdString(), "1 session \u00B7 3 hosts");
}

// A burst of changes from the intake's task: the first is drawn at once,
// those that follow at most once a display frame, and the window ends on
// exactly the store's last state.
TEST(MainWindow, ABurstIsDrawnOncePerFrameAndEndsExact) {
  Window w;
  auto* list = static_cast<QAbstractItemView*>(w.app->flowList().list());
  auto* hosts = dynamic_cast<hostPanel*>(w.app->flowTabs()->widget(App::kHostsTab));
  ASSERT_NE(hosts, nullptr);
  auto flow = [](int i) { return flowTo(i, "https://h" + std::to_string(i % 3) + ".example/p", i % 10 ? 200 : 500); };

  // After a quiet moment a change is drawn by the job it posts.
  w.add(flow(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(text(w.app->status()->left()), "1 flow \u00B7 127.0.0.1:8080 \u00B7 0 B");

  constexpr int kLast = 401;
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread producer([&] {
    for (int i = 2; i <= kLast; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(250 * i));
      w.add(flow(i));
    }
    done = true;
  });
  // Every change of the status line the GUI thread drew, polled between
  // its events.
  int frames = 0;
  std::string shown = text(w.app->status()->left());
  auto lastFrame = start;
  while (!done || w.model().FlowCount() != kLast) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    if (std::string now = text(w.app->status()->left()); now != shown) {
      shown = now;
      ++frames;
      lastFrame = std::chrono::steady_clock::now();
    }
    ASSERT_LT(std::chrono::steady_clock::now() - start, 20s);
  }
  producer.join();
  w.settle();
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(lastFrame - start);
  EXPECT_LE(frames, span / App::kFrameInterval + 2) << "over " << span.count() << " ms";

  EXPECT_EQ(text(w.app->status()->left()), "401 flows \u00B7 127.0.0.1:8080 \u00B7 0 B");
  ASSERT_GT(w.model().ErrorCount(), 0);  // the 500s
  EXPECT_EQ(text(w.app->status()->errCount()), std::to_string(w.model().ErrorCount()));
  EXPECT_EQ(list->model()->rowCount(), kLast);
  std::vector<std::string> counts;
  for (hostRowItem* r : hosts->rows()) counts.push_back(r->count()->text().toStdString());
  EXPECT_EQ(counts, (std::vector<std::string>{"\u00D7134", "\u00D7134", "\u00D7133"}));
}

// A change shows in what it changes: a new flow whose counts keep the
// status texts' sizes repaints the list and the status line, and neither
// lays the window out again nor repaints the toolbar; a count that grows a
// digit still gets the room it needs.
TEST(MainWindow, AChangeRepaintsWhatItChangesAndNoMore) {
  Window w;
  QMainWindow* win = w.app->window();
  win->resize(1160, 720);
  win->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
  for (int i = 1; i <= 11; ++i) w.add(flowTo(i, "https://a.example/" + std::to_string(i)));
  w.settle();

  struct log : QObject {
    int layouts = 0;
    std::vector<QObject*> painted;
    QObject* top = nullptr;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::LayoutRequest && o == top) ++layouts;
      if (e->type() == QEvent::Paint) painted.push_back(o);
      return false;
    }
  } seen;
  seen.top = win;
  qApp->installEventFilter(&seen);
  ASSERT_TRUE(testing::layoutsDone(win));
  seen.layouts = 0;
  seen.painted.clear();
  auto paintedAny = [&](const std::vector<QWidget*>& ws) {
    for (QObject* o : seen.painted) {
      if (std::find(ws.begin(), ws.end(), o) != ws.end()) return true;
    }
    return false;
  };
  auto* list = static_cast<QAbstractItemView*>(w.app->flowList().list());
  // The toolbar itself paints under the capture toggle's pulse.
  std::vector<QWidget*> toolbar{w.app->filterEntry(), w.app->groupCheck()};
  for (chipButton* c : w.app->chips()) toolbar.push_back(c);

  canvasText* left = w.app->status()->left();
  const QSize was = left->sizeHint();
  w.add(flowTo(12, "https://a.example/12"));
  w.settle();
  QTest::qWait(100);  // a layout pass goes up the window one level at a time
  ASSERT_EQ(text(left), "12 flows \u00B7 127.0.0.1:8080 \u00B7 0 B");
  ASSERT_EQ(left->sizeHint(), was);
  EXPECT_EQ(seen.layouts, 0);
  EXPECT_TRUE(paintedAny({list->viewport()}));
  EXPECT_TRUE(paintedAny({left}));
  EXPECT_FALSE(paintedAny(toolbar));

  for (int i = 13; i <= 100; ++i) w.add(flowTo(i, "https://a.example/" + std::to_string(i)));
  w.settle();
  QCoreApplication::processEvents();
  ASSERT_EQ(text(left), "100 flows \u00B7 127.0.0.1:8080 \u00B7 0 B");
  EXPECT_GT(left->sizeHint().width(), was.width());
  EXPECT_GE(left->width(), left->sizeHint().width());
  qApp->removeEventFilter(&seen);
}

// What the status line says stays true, on a clock of the test's own: a
// message stays its hold under a changing store, then goes with the
// store's change, also when that came during the hold and no frame comes
// after it; a report of the window's own change outlives that change's
// frame until a later change; clearing and deleting flows take an older
// message at once.
TEST(MainWindow, TheStatusLineSaysWhatIsTrueNow) {
  auto t = std::chrono::steady_clock::now();
  Window w;
  w.model().SetClock([&t] { return t; });
  canvasText* msg = w.app->status()->msg();
  canvasText* left = w.app->status()->left();

  w.app->saveSession();
  EXPECT_EQ(text(msg), "nothing to save: no flows captured");
  t += 4990ms;
  w.add(flowTo(1, "https://a.example/1"));
  w.settle();
  EXPECT_EQ(text(left), "1 flow \u00B7 127.0.0.1:8080 \u00B7 0 B");
  EXPECT_EQ(text(msg), "nothing to save: no flows captured");
  t += 10ms;
  EXPECT_TRUE(QTest::qWaitFor([&] { return text(msg).empty(); }, 2000)) << text(msg);

  w.add(flowTo(2, "https://a.example/2"));
  w.add(flowTo(3, "https://a.example/3"));
  w.app->sayAfterChange("imported 2 flows");
  w.settle();
  t += 1min;
  w.app->refresh();
  EXPECT_EQ(text(msg), "imported 2 flows");
  EXPECT_EQ(text(left), "3 flows \u00B7 127.0.0.1:8080 \u00B7 0 B");
  std::thread([&] { w.add(flowTo(4, "https://a.example/4")); }).join();
  w.settle();
  EXPECT_EQ(text(msg), "");

  w.model().SetSelected(4);
  w.app->copyCurl();
  EXPECT_EQ(text(msg), "copied #4 as a curl command (with its cookies and credentials)");
  w.app->chips()[0]->tap();  // "Clear all flows"
  EXPECT_EQ(text(msg), "");
  w.settle();
  EXPECT_EQ(text(left), "0 flows \u00B7 127.0.0.1:8080 \u00B7 0 B");

  w.add(flowTo(5, "https://a.example/5"));
  w.settle();
  w.model().SetSelected(5);
  w.app->copyURL();
  EXPECT_EQ(text(msg), "copied the URL of #5");
  QTest::keyClick(w.app->window(), Qt::Key_Delete);
  EXPECT_EQ(text(msg), "");
}

TEST(MainWindow, UpDownAndDeleteWalkTheFlowRows) {
  Window w;
  QLineEdit* entry = w.app->filterEntry();
  // Nothing to walk or delete.
  QTest::keyClick(w.app->window(), Qt::Key_Down);
  QTest::keyClick(w.app->window(), Qt::Key_Delete);
  EXPECT_EQ(w.model().Selected(), 0);

  for (int i = 1; i <= 3; ++i) w.add(flowTo(i, "https://a.example/" + std::to_string(i)));
  w.settle();
  // Without a selection Down goes to the first row, Up to the last; the
  // keys reach the window from the focused entry too.
  QTest::keyClick(entry, Qt::Key_Down);
  EXPECT_EQ(w.model().Selected(), 1);
  QTest::keyClick(entry, Qt::Key_Up);
  EXPECT_EQ(w.model().Selected(), 1);  // stays at the top
  w.model().SetSelected(0);
  QTest::keyClick(w.app->window(), Qt::Key_Up);
  EXPECT_EQ(w.model().Selected(), 3);
  QTest::keyClick(w.app->window(), Qt::Key_Down);
  EXPECT_EQ(w.model().Selected(), 3);  // stays at the bottom

  // Delete in the entry edits its text and deletes no flow.
  QTest::keyClick(entry, Qt::Key_Delete);
  w.settle();
  EXPECT_EQ(w.model().FlowCount(), 3);

  // Deleting the last row selects the one before it, any other row the one
  // after it, the only row nothing.
  QTest::keyClick(w.app->window(), Qt::Key_Delete);
  w.settle();
  EXPECT_EQ(w.model().Selected(), 2);
  EXPECT_EQ(w.model().FlowCount(), 2);
  w.add(flowTo(4, "https://a.example/4"));
  w.settle();
  QTest::keyClick(w.app->window(), Qt::Key_Up);
  EXPECT_EQ(w.model().Selected(), 1);
  w.app->deleteSelected();
  w.settle();
  EXPECT_EQ(w.model().Selected(), 2);
  w.app->deleteSelected();
  w.settle();
  EXPECT_EQ(w.model().Selected(), 4);
  w.app->deleteSelected();
  w.settle();
  EXPECT_EQ(w.model().Selected(), 0);
  EXPECT_EQ(w.model().FlowCount(), 0);
}

TEST(MainWindow, DeleteShownAsksFirstAndCancelChangesNothing) {
  Window w;
  w.app->deleteShown();
  EXPECT_EQ(openBox(*w.app), nullptr);  // nothing shown, nothing asked

  for (int i = 1; i <= 3; ++i) w.add(flowTo(i, "https://" + std::string(i == 2 ? "b" : "a") + ".example/p"));
  w.settle();
  w.model().SetSelected(2);
  struct Case {
    std::string filter;
    std::string question;
    bool confirm;
    size_t left;
  };
  for (const Case& c : {Case{"", "Delete all 3 flows?", false, 3},
                        Case{"host:b.example", "Delete the 1 flow the filter shows?", false, 3},
                        Case{"host:b.example", "Delete the 1 flow the filter shows?", true, 2}}) {
    w.app->setFilter(c.filter);
    w.app->deleteShown();
    QMessageBox* box = openBox(*w.app);
    ASSERT_NE(box, nullptr) << c.question;
    EXPECT_EQ(box->windowTitle(), "Delete flows");
    EXPECT_EQ(box->text().toStdString(), c.question);
    box->button(c.confirm ? QMessageBox::Yes : QMessageBox::No)->click();
    w.settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w.st->Snapshot().Flows.size(), c.left) << c.question;
  }
  // The selection is left as it was.
  EXPECT_EQ(w.model().Selected(), 2);
}

TEST(MainWindow, DeleteShownTakesFlowsTheGroupedListHides) {
  Window w;
  w.add(flowTo(1, "https://a.example/1", 200, "10.0.0.1"));
  w.add(flowTo(2, "https://a.example/2", 200, "10.0.0.1"));
  w.add(flowTo(3, "https://b.example/3", 200, "10.0.0.2"));
  w.settle();
  w.app->groupCheck()->setChecked(true);  // sessions start collapsed
  EXPECT_TRUE(w.model().Grouped());
  w.app->deleteShown();
  QMessageBox* box = openBox(*w.app);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), "Delete all 3 flows?");
  box->button(QMessageBox::Yes)->click();
  w.settle();
  EXPECT_EQ(w.st->Snapshot().Flows.size(), 0u);
}

// Neither question that loses flows takes a stray key for Yes: Return and
// Enter answer No wherever the focus stands, and so does Escape. Yes takes
// a click or its own key, Y.
TEST(MainWindow, QuestionsThatLoseFlowsTakeNoStrayKey) {
  Window w;
  int picked = 0;
  w.app->setPicker([&picked](QWidget*, const pick&, pickDone) { ++picked; });
  for (int i = 1; i <= 3; ++i) w.add(flowTo(i, "https://a.example/" + std::to_string(i)));
  w.settle();
  struct Question {
    std::string title;
    std::function<void()> ask;
    std::function<bool()> answeredYes;
  };
  const Question open{"Open session", [&] { w.app->openSession(); }, [&] { return picked > 0; }};
  const Question del{"Delete flows", [&] { w.app->deleteShown(); }, [&] { return w.st->Snapshot().Flows.empty(); }};
  auto answer = [&](const Question& q, const std::vector<Qt::Key>& keys) {
    q.ask();
    QPointer<QMessageBox> box = openBox(*w.app);
    if (!box) {
      ADD_FAILURE() << q.title << ": no question";
      return;
    }
    EXPECT_EQ(box->windowTitle().toStdString(), q.title);
    for (Qt::Key k : keys) QTest::keyClick(box->focusWidget() ? box->focusWidget() : box.data(), k);
    // Yes by its key is pressed a moment before it answers.
    (void)QTest::qWaitFor([&] { return box.isNull() || !box->isVisible(); }, 1000);
    w.settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull()) << q.title;
  };
  const std::vector<std::vector<Qt::Key>> stray = {{Qt::Key_Return},
                                                   {Qt::Key_Enter},
                                                   {Qt::Key_Escape},
                                                   {Qt::Key_Tab, Qt::Key_Return},
                                                   {Qt::Key_Backtab, Qt::Key_Enter}};
  for (const Question* q : {&open, &del}) {
    for (const std::vector<Qt::Key>& keys : stray) {
      answer(*q, keys);
      EXPECT_FALSE(q->answeredYes()) << q->title << " after " << keys.size() << " keys, the last " << keys.back();
    }
  }
  EXPECT_EQ(w.model().FlowCount(), 3);
  for (const Question* q : {&open, &del}) {
    answer(*q, {Qt::Key_Y});
    EXPECT_TRUE(q->answeredYes()) << q->title;
  }
}

TEST(MainWindow, JumpToAFlowGroupClearsAFilterThatHidesTheFlow) {
  Window w;
  w.loadFixture();
  const std::vector<IssueGroup> groups = w.model().IssueGroups();
  const IssueGroup* g = groupOf(groups, "json.malformed");
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->Sample.FlowID, 0);

  QTest::keyClicks(w.app->filterEntry(), "host:nowhere");
  EXPECT_EQ(w.model().Filter(), "host:nowhere");
  w.app->flowTabs()->setCurrentIndex(App::kHostsTab);
  w.app->onDiagGroup(*g);
  EXPECT_EQ(w.app->filterEntry()->text(), "");
  EXPECT_EQ(w.model().Filter(), "");
  EXPECT_EQ(w.model().Selected(), g->Sample.FlowID);
  EXPECT_EQ(w.app->flowTabs()->currentIndex(), App::kFlowsTab);

  // A filter that shows the flow stays.
  w.app->setFilter("api/broken");
  w.app->onDiagGroup(*g);
  EXPECT_EQ(w.app->filterEntry()->text(), "api/broken");
}

TEST(MainWindow, JumpToALoopGroupHighlightsExactlyItsBounces) {
  Window w;
  w.loadFixture();
  const std::vector<IssueGroup> groups = w.model().IssueGroups();
  const IssueGroup* loop = groupOf(groups, "cas.redirect-loop");
  ASSERT_NE(loop, nullptr);
  const jumpTarget t = jumpOps(*loop);
  ASSERT_EQ(t.flowID, 0);
  EXPECT_EQ(t.loopKey, "https://swym.pelwin.test:40043");

  w.app->onDiagGroup(*loop);
  EXPECT_TRUE(w.model().Grouped());
  EXPECT_TRUE(w.app->groupCheck()->isChecked());
  EXPECT_TRUE(w.model().Expanded(t.sessionID));
  int lit = 0;
  for (const FlowPtr& f : w.model().VisibleFlows()) {
    if (!w.model().Highlighted(f->ID)) continue;
    ++lit;
    EXPECT_EQ(f->Req.URL->host, "swym.pelwin.test:40043");
  }
  EXPECT_EQ(lit, 10);  // the issue's "10 bounces"

  // A session group without a loop key clears them.
  const IssueGroup* plain = nullptr;
  for (const IssueGroup& g : groups) {
    if (g.Sample.FlowID == 0 && !g.Sample.SessionID.empty() && !g.Sample.Key.starts_with("loop/")) plain = &g;
  }
  ASSERT_NE(plain, nullptr);
  w.app->onDiagGroup(*plain);
  for (const FlowPtr& f : w.model().VisibleFlows()) EXPECT_FALSE(w.model().Highlighted(f->ID));
}

TEST(MainWindow, StatusBarCountsAndTheHostsTap) {
  Window w;
  auto f = flowTo(1, "https://a.example/x", 500);
  f->Resp.Body = std::string(2048, 'x');
  w.add(f);
  w.settle();
  statusBar* bar = w.app->status();
  EXPECT_EQ(text(bar->left()), "1 flow \u00B7 127.0.0.1:8080 \u00B7 2.0 KB");
  ASSERT_EQ(w.model().ErrorCount(), 1);
  EXPECT_EQ(text(bar->errCount()), "1");
  EXPECT_EQ(bar->errCount()->color(), pal().err);
  EXPECT_EQ(bar->errGlyph()->color(), pal().err);
  EXPECT_EQ(bar->warnGlyph()->color(), pal().faint);

  // Muting the only error code makes the count faint at the refresh.
  const std::string code = w.model().IssueGroups().front().Code;
  w.app->onMute(code);
  EXPECT_EQ(text(bar->errCount()), "0");
  EXPECT_EQ(bar->errGlyph()->color(), pal().faint);

  EXPECT_EQ(w.app->flowTabs()->currentIndex(), App::kFlowsTab);
  bar->right()->Tapped();
  EXPECT_EQ(w.app->flowTabs()->currentIndex(), App::kHostsTab);
}

TEST(MainWindow, EachKeystrokeInTheFilterApplies) {
  Window w;
  std::string typed;
  for (char c : std::string("host:")) {
    QTest::keyClick(w.app->filterEntry(), c);
    typed += c;
    EXPECT_EQ(w.model().Filter(), typed);
  }
  EXPECT_EQ(w.app->filterEntry()->font().family(), monoFont().family());
}

TEST(MainWindow, CaptureToggleTapPausesWithinTheSameTap) {
  Window w;
  captureToggle* t = w.app->capToggle();
  EXPECT_EQ(t->label(), "Capturing");
  EXPECT_TRUE(t->pulsing());
  t->tap();
  EXPECT_FALSE(w.app->Capturing());
  EXPECT_EQ(t->label(), "Paused");
  EXPECT_EQ(t->labelColor(), pal().dim);
  EXPECT_EQ(t->dotColor(), pal().faint);
  EXPECT_FALSE(t->pulsing());
  t->tap();
  EXPECT_TRUE(w.app->Capturing());
  EXPECT_EQ(t->label(), "Capturing");
}

// The toolbar's background at a point clear of its chips.
QColor toolbarColour(App& app) { return testing::pixelAt(app.toolbar(), QPoint(app.toolbar()->width() / 2, 2)); }

TEST(MainWindow, SystemThemeSwitchRepaintsTheChromeUnlessPinned) {
  {
    Window w("system");  // the offscreen platform prefers light
    w.app->window()->show();
    // As if the system had been dark until now.
    setLightVariant(false);
    installTheme();
    w.app->refresh();
    EXPECT_EQ(toolbarColour(*w.app), qcolor(kDarkPalette.panel));
    QEvent change(QEvent::ThemeChange);
    QApplication::sendEvent(w.app->window(), &change);
    w.settle();
    EXPECT_TRUE(lightVariant());
    EXPECT_EQ(toolbarColour(*w.app), qcolor(kLightPalette.panel));
    EXPECT_EQ(w.app->capToggle()->labelColor(), kLightPalette.err);
    EXPECT_EQ(w.app->chips()[0]->styled(), &kLightPalette);
    EXPECT_EQ(w.app->panels()[0]->color(), kLightPalette.panel);
  }
  {
    Window w("dark");
    w.app->window()->show();
    QEvent change(QEvent::ThemeChange);
    QApplication::sendEvent(w.app->window(), &change);
    w.settle();
    EXPECT_FALSE(lightVariant());
    EXPECT_EQ(toolbarColour(*w.app), qcolor(kDarkPalette.panel));
  }
}

TEST(MainWindow, QuitPostedWhileAConfirmationIsOpenEndsRun) {
  Window w;
  w.add(flowTo(1, "https://a.example/1"));
  w.settle();
  bool asked = false, timedOut = false;
  post([&] {
    w.app->deleteShown();
    asked = openBox(*w.app) != nullptr && openBox(*w.app)->isVisible();
    w.app->Quit();
  });
  // The guard ends with this test, before the flags it sets: a timer of its
  // own would fire in whichever test runs ten seconds from now and write
  // into a stack that is no longer this one's.
  QObject guard;
  QTimer::singleShot(10000, &guard, [&] {
    timedOut = true;
    QCoreApplication::quit();
  });
  w.app->Run();
  EXPECT_FALSE(timedOut);
  EXPECT_TRUE(asked);
  EXPECT_EQ(w.st->Snapshot().Flows.size(), 1u);
}

// A hit from the proxy's task reaches the GUI thread as a posted job and
// opens its window; once the window has gone, hits go on unchanged.
TEST(MainWindow, BreakpointHitsReachTheWindowFromTheProxysTask) {
  testing::registerRules();
  auto st = std::make_shared<store::Store>(10);
  auto reg = bp::New();
  auto app = App::New(st, "127.0.0.1:8080", nullptr, reg);
  reg->Add(std::string(bp::kRequest), "", "", "");
  base::Header header;
  header.add("Accept", "*/*");

  // As the proxy does it: the hit, then a wait for the reply on the same
  // task. Returns the reply once it came.
  auto pause = [&](std::string host) {
    return std::async(std::launch::async, [&reg, &header, host] {
      auto hit = reg->Hit(bp::kRequest, "GET", host, "/", 0, header);
      return hit ? hit->Wait() : std::optional<base::Header>(base::Header{});
    });
  };
  auto first = pause("a.example");
  for (int i = 0; i < 500 && !app->hitWindow(); ++i) {
    drainPosted();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(app->hitWindow(), nullptr);
  EXPECT_EQ(app->hitWindow()->windowTitle().toStdString(), "Pelwin \u2014 breakpoint: request GET / @a.example");
  app->hitWindow()->close();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(first.get().has_value());

  app.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto late = pause("b.example");
  for (int i = 0; i < 500 && late.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
    drainPosted();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(late.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(late.get().has_value());
}

TEST(MainWindow, RefusedCertificateIsReportedOnTheStatusLine) {
  Window w;
  std::thread([&] { w.app->ClientRejected("app.example"); }).join();
  w.settle();
  EXPECT_EQ(text(w.app->status()->msg()),
            "app.example refused Pelwin's certificate: restart the browser if the CA was just installed, or add the "
            "host to the passthrough list in Settings");
}

}  // namespace
}  // namespace pelwin::ui
