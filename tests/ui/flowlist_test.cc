// The flow list and its column header as a user meets them in the main
// window: choosing rows with the pointer and the keys, the session headers,
// the sort taps, and what a refresh does to the chosen row. The pictures of
// the list, light and dark, flat and grouped, narrow and wide, are written
// where PELWIN_RENDER_DIR says.
#include "ui/flowlist.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QListView>
#include <QMainWindow>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QVBoxLayout>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "profile/platform/capture.h"
#include "profile/platform/platform.h"
#include "rules/rules.h"
#include "source/har/har.h"
#include "store/store.h"
#include "support/result.h"
#include "ui/app.h"
#include "ui/chrome.h"
#include "ui/model/fit.h"
#include "ui/model/listrows.h"
#include "ui/post.h"
#include "testwin.h"

namespace pelwin::ui {
namespace flowlist_test {

std::vector<capture::Flow> login() {
  auto flows = har::Import("fixtures/har/chromium-login.har");
  EXPECT_OK(flows);
  return flows ? std::move(*flows) : std::vector<capture::Flow>{};
}

// The main window over a store, shown at a given size.
struct Window {
  std::shared_ptr<store::Store> st;
  std::unique_ptr<App> app;

  explicit Window(int w = 1160, int h = 720, const char* theme = "dark", int capacity = 5000)
      : st(std::make_shared<store::Store>(capacity)) {
    rules::RegisterAll();
    app = App::New(st, "127.0.0.1:8080", nullptr, nullptr);
    Config cfg;
    cfg.Settings.Theme = theme;
    app->Configure(std::move(cfg));
    app->window()->resize(w, h);
    app->window()->show();
    settle();
  }
  ~Window() {
    app.reset();
    SetThemeMode("system");
  }

  void add(std::vector<capture::Flow> flows) {
    for (capture::Flow& f : flows) st->Add(std::move(f));
    settle();
  }
  static void settle() {
    drainPosted();
    QApplication::processEvents();
  }

  Model& model() { return app->model(); }
  QListView* view() { return static_cast<QListView*>(app->flowList().list()); }
  // The column labels in the header's order.
  QList<headCell*> heads() {
    QList<headCell*> out;
    for (QWidget* c : app->flowList().header()->findChildren<QWidget*>()) {
      if (auto* h = dynamic_cast<headCell*>(c)) out << h;
    }
    return out;
  }
  std::vector<listRow> rows() { return listRows(model()); }
  int rowCount() { return view()->model()->rowCount(); }
  std::string text(int row) { return view()->model()->index(row, 0).data().toString().toStdString(); }
  // The row the list highlights, or -1.
  int highlighted() {
    QModelIndexList sel = view()->selectionModel()->selectedIndexes();
    return sel.isEmpty() ? -1 : sel.front().row();
  }
  void click(int row) {
    QListView* v = view();
    const QModelIndex idx = v->model()->index(row, 0);
    v->scrollTo(idx);
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(idx).center());
    settle();
  }
  void key(int k) {
    QTest::keyClick(view(), static_cast<Qt::Key>(k));
    settle();
  }
  void group(bool on) {
    if (app->groupCheck()->isChecked() != on) app->groupCheck()->click();
    settle();
  }
  int sessionRow(const std::string& id) {
    std::vector<listRow> r = rows();
    for (size_t i = 0; i < r.size(); ++i) {
      if (r[i].kind == rowSession && r[i].sessionID == id) return static_cast<int>(i);
    }
    return -1;
  }
};


// The window's own handler, as the pane hears it: choosing a row chooses
// its flow once, and the refresh that follows chooses nothing again.
TEST(FlowList, ChoosingARowChoosesItsFlowOnce) {
  rules::RegisterAll();
  store::Store st(5000);
  std::vector<capture::Flow> flows = login();
  flows.resize(12);
  for (capture::Flow& f : flows) st.Add(std::move(f));
  store::SnapshotData snap = st.Snapshot();
  Model m("127.0.0.1:8080");
  m.ApplySnapshot(std::move(snap.Flows), std::move(snap.Issues), st.SnapshotSessions());

  std::vector<int64_t> chosen;
  std::unique_ptr<flowListPane> pane;
  auto refresh = [&] {
    Frame frame(m);
    pane->refresh(frame);
    if (int row = flowRowIdx(frame.rows(), m.Selected()); row >= 0) pane->selectRow(row);
  };
  pane = newFlowList(m, {.onSelect =
                             [&](int64_t id) {
                               chosen.push_back(id);
                               if (id == m.Selected()) return;
                               m.SetSelected(id);
                               refresh();
                             }});
  QWidget box;
  auto* l = new QVBoxLayout(&box);
  l->addWidget(pane->header());
  l->addWidget(pane->list());
  box.resize(480, 600);
  box.show();
  refresh();
  QApplication::processEvents();

  auto* view = static_cast<QListView*>(pane->list());
  auto click = [&](int row) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(row, 0)).center());
    QApplication::processEvents();
  };
  click(3);
  EXPECT_EQ(chosen, (std::vector<int64_t>{4}));
  EXPECT_EQ(m.Selected(), 4);
  click(3);  // the same row again
  EXPECT_EQ(chosen, (std::vector<int64_t>{4}));
  click(5);
  EXPECT_EQ(chosen, (std::vector<int64_t>{4, 6}));
  // Beside the rows: nothing is chosen, nothing let go.
  ASSERT_LT(view->visualRect(view->model()->index(11, 0)).bottom(), view->viewport()->height() - 2);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, view->viewport()->height() - 2));
  EXPECT_EQ(chosen, (std::vector<int64_t>{4, 6}));
  EXPECT_EQ(view->selectionModel()->selectedIndexes().value(0).row(), 5);
  pane.reset();
}

TEST(FlowList, UpAndDownOverFlowRowsOnly) {
  Window w;
  // Nothing to move over yet.
  w.key(Qt::Key_Down);
  EXPECT_EQ(w.model().Selected(), 0);
  w.add(login());
  w.group(true);
  ASSERT_EQ(w.rowCount(), 1);
  w.key(Qt::Key_Down);  // only a session header: no flow row to land on
  EXPECT_EQ(w.model().Selected(), 0);

  w.click(0);  // expands s1
  ASSERT_TRUE(w.model().Expanded("s1"));
  ASSERT_EQ(w.rowCount(), 1 + 40 + 8);
  w.key(Qt::Key_Down);  // from no flow row: the first
  EXPECT_EQ(w.model().Selected(), 1);
  EXPECT_EQ(w.highlighted(), 1);
  w.key(Qt::Key_Up);  // the first stays
  EXPECT_EQ(w.model().Selected(), 1);
  w.key(Qt::Key_Down);
  EXPECT_EQ(w.model().Selected(), 2);
  for (int i = 0; i < 45; ++i) w.key(Qt::Key_Down);
  // The last flow row, never the login's steps below it.
  EXPECT_EQ(w.model().Selected(), 40);
  EXPECT_EQ(w.highlighted(), 40);
  EXPECT_EQ(w.rows()[static_cast<size_t>(w.highlighted())].kind, rowFlow);
  // The last row is in sight: the list followed.
  const QRect r = w.view()->visualRect(w.view()->model()->index(40, 0));
  EXPECT_TRUE(w.view()->viewport()->rect().contains(r));

  // Typed characters go nowhere; Delete goes to the window.
  w.key(Qt::Key_A);
  EXPECT_EQ(w.model().Selected(), 40);
  w.key(Qt::Key_Delete);
  EXPECT_EQ(w.model().FlowCount(), 39);
  EXPECT_EQ(w.model().Selected(), 39);  // the row before the last
}

// Every tap on a session header toggles it, whichever row the widget has
// chosen, also two taps in quick succession as the platform delivers them;
// Up and Down walk the flows after it.
TEST(FlowList, EveryTapOnASessionHeaderTogglesIt) {
  Window w;
  w.add(login());
  w.group(true);
  EXPECT_EQ(w.text(0), "s1 · app.pelwin.test:40043 +4 more hosts 40 flows");
  w.click(0);
  EXPECT_TRUE(w.model().Expanded("s1"));
  EXPECT_EQ(w.rowCount(), 49);
  EXPECT_EQ(w.highlighted(), 0);
  EXPECT_EQ(w.model().Selected(), 0);
  EXPECT_EQ(w.text(1), "GET 302 app.pelwin.test:40043/3dspace/ 20ms");
  EXPECT_EQ(w.text(41), "1 · no session GET /3dspace/");
  // A step chooses its flow.
  w.click(42);
  EXPECT_EQ(w.model().Selected(), 2);
  EXPECT_EQ(w.highlighted(), 2);
  w.click(0);
  EXPECT_FALSE(w.model().Expanded("s1"));
  EXPECT_EQ(w.rowCount(), 1);
  // The window's state is untouched: the chosen flow stays chosen.
  EXPECT_EQ(w.model().Selected(), 2);
  // The header stays chosen, and every further tap toggles it.
  for (bool expanded : {true, false, true}) {
    w.click(0);
    EXPECT_EQ(w.model().Expanded("s1"), expanded);
    EXPECT_EQ(w.rowCount(), expanded ? 49 : 1);
    EXPECT_EQ(w.highlighted(), 0);
  }
  QListView* v = w.view();
  QWidget* top = v->window();
  const QPoint header = v->viewport()->mapTo(top, v->visualRect(v->model()->index(0, 0)).center());
  QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, header);
  Window::settle();
  EXPECT_TRUE(w.model().Expanded("s1"));
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, header);
  Window::settle();
  EXPECT_FALSE(w.model().Expanded("s1"));
  w.click(0);
  ASSERT_TRUE(w.model().Expanded("s1"));
  w.key(Qt::Key_Down);
  EXPECT_EQ(w.model().Selected(), 3);
  EXPECT_EQ(w.highlighted(), 3);
  w.key(Qt::Key_Up);
  EXPECT_EQ(w.model().Selected(), 2);
}

TEST(FlowList, TheChosenFlowKeepsItsRow) {
  Window w;
  std::vector<capture::Flow> flows = login();
  std::vector<capture::Flow> later(std::make_move_iterator(flows.begin() + 30), std::make_move_iterator(flows.end()));
  flows.resize(30);
  w.add(std::move(flows));
  QList<headCell*> heads = w.heads();
  ASSERT_EQ(heads.size(), 5);
  QTest::mouseClick(heads[4], Qt::LeftButton);  // RESOURCE, ascending
  Window::settle();
  const int64_t chosen = 13;
  w.click(flowRowIdx(w.rows(), chosen));
  ASSERT_EQ(w.model().Selected(), chosen);
  const int before = w.highlighted();

  // Flows that sort before it arrive.
  w.add(std::move(later));
  const int after = flowRowIdx(w.rows(), chosen);
  EXPECT_NE(after, before);
  EXPECT_EQ(w.highlighted(), after);
  EXPECT_EQ(w.model().Selected(), chosen);
  EXPECT_EQ(w.text(after).find("GET 200 app.pelwin.test:40043/3dspace/api/slow"), 0u) << w.text(after);

  // Filtered out, it stays chosen and no row stands for it; back when the
  // filter goes.
  w.app->setFilter("host:sso.");
  Window::settle();
  EXPECT_EQ(w.model().Selected(), chosen);
  EXPECT_EQ(w.highlighted(), -1);
  EXPECT_EQ(w.rowCount(), 11);
  w.app->setFilter("");
  Window::settle();
  EXPECT_EQ(w.highlighted(), after);
  EXPECT_EQ(w.model().Selected(), chosen);
}

TEST(FlowList, HeaderTapsCycleTheSort) {
  Window w;
  w.add(login());
  QList<headCell*> heads = w.heads();
  ASSERT_EQ(heads.size(), 5);
  auto texts = [&] {
    std::vector<std::string> out;
    for (headCell* c : heads) out.push_back(c->text().toStdString());
    return out;
  };
  auto tap = [&](int i) {
    QTest::mouseClick(heads[i], Qt::LeftButton);
    Window::settle();
  };
  EXPECT_EQ(texts(), (std::vector<std::string>{"!", "VERB", "ST", "TIME", "RESOURCE"}));
  for (headCell* c : heads) EXPECT_EQ(c->color(), pal().faint);

  tap(3);  // TIME: slowest first
  EXPECT_EQ(w.model().Sort(), std::make_pair(SortTime, true));
  EXPECT_EQ(texts(), (std::vector<std::string>{"!", "VERB", "ST", "TIME ↓", "RESOURCE"}));
  EXPECT_EQ(heads[3]->color(), pal().text);
  EXPECT_EQ(heads[0]->color(), pal().faint);
  EXPECT_EQ(w.text(0).find("GET 200 app.pelwin.test:40043/3dspace/api/slow 3.21s"), 0u);
  tap(3);
  EXPECT_EQ(texts()[3], "TIME ↑");
  tap(3);  // back to store order
  EXPECT_EQ(w.model().Sort(), std::make_pair(SortNone, false));
  EXPECT_EQ(texts(), (std::vector<std::string>{"!", "VERB", "ST", "TIME", "RESOURCE"}));
  EXPECT_EQ(heads[3]->color(), pal().faint);

  tap(0);  // worst first, the arrow right after the mark
  EXPECT_EQ(texts()[0], "!↓");
  tap(4);
  EXPECT_EQ(texts(), (std::vector<std::string>{"!", "VERB", "ST", "TIME", "RESOURCE ↑"}));
  tap(1);
  EXPECT_EQ(texts()[1], "VERB ↑");
  tap(2);
  EXPECT_EQ(texts()[2], "ST ↑");
}

// Another view over the list's rows sees every refresh, also one that
// keeps the number of rows: a proxy that keeps the slow flows alone holds
// exactly those after the rows were sorted anew, and the refresh says so in
// one signal over the rows, not one per row.
TEST(FlowList, OtherViewsSeeRowsThatChangeInPlace) {
  Window w;
  w.add(login());
  QSortFilterProxyModel slow;
  slow.setSourceModel(w.view()->model());
  slow.setFilterFixedString("slow");
  auto proxied = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < slow.rowCount(); ++i) out.push_back(slow.index(i, 0).data().toString().toStdString());
    return out;
  };
  auto direct = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < w.rowCount(); ++i) {
      if (w.text(i).find("slow") != std::string::npos) out.push_back(w.text(i));
    }
    return out;
  };
  ASSERT_FALSE(direct().empty());
  ASSERT_EQ(proxied(), direct());
  const int rows = w.rowCount();

  QList<headCell*> heads = w.heads();
  ASSERT_EQ(heads.size(), 5);
  for (int col : {3, 4, 1}) {  // TIME, RESOURCE, VERB: the same rows in another order
    SCOPED_TRACE(col);
    QSignalSpy changed(w.view()->model(), &QAbstractItemModel::dataChanged);
    QTest::mouseClick(heads[col], Qt::LeftButton);
    Window::settle();
    ASSERT_EQ(w.rowCount(), rows);
    EXPECT_EQ(proxied(), direct());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), rows - 1);
  }
}

// What the offscreen platform's screen holds where the list's rows are.
QImage listOnScreen(QListView* v) {
  QWidget* top = v->window();
  const QPoint at = v->viewport()->mapTo(top, QPoint(0, 0));
  return top->screen()->grabWindow(top->winId(), at.x(), at.y(), v->viewport()->width(), v->viewport()->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// The list's rows painted anew, off the screen.
QImage listPaintedAfresh(QListView* v) {
  return v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// What the screen shows after a refresh that changes the rows in place (a
// full store lets its oldest flows go for new ones: as many rows as before,
// each showing another flow) is what the list paints from scratch: every
// row in sight, those cut by the top and the bottom edge among them, was
// drawn again, with the list scrolled away from its top.
TEST(FlowList, RowsThatChangeInPlaceAreDrawnAgainOnTheScreen) {
  constexpr int kHeld = 200;
  Window w(1160, 720, "dark", kHeld);
  auto flow = [](int i) {
    return *testing::flowTo(i, "https://h.example/" + std::string(1 + i % 7, 'a' + i % 26), i % 3 ? 200 : 404);
  };
  std::vector<capture::Flow> flows;
  for (int i = 1; i <= kHeld; ++i) flows.push_back(flow(i));
  w.add(std::move(flows));
  QListView* v = w.view();
  v->verticalScrollBar()->setValue(60 * kRowHeight + 11);
  Window::settle();
  auto onScreen = [v] { return listOnScreen(v); };
  auto fresh = [v] { return listPaintedAfresh(v); };
  ASSERT_GT(v->viewport()->height() % kRowHeight, 0);
  const QImage before = onScreen();
  ASSERT_EQ(before, fresh());

  for (int i = kHeld + 1; i <= kHeld + 5; ++i) {
    w.st->Add(flow(i));
    Window::settle();
    ASSERT_EQ(w.rowCount(), kHeld);
  }
  ASSERT_EQ(w.text(0).find("GET 404 h.example/"), 0u) << w.text(0);
  const QImage after = onScreen();
  EXPECT_NE(after, before);
  EXPECT_EQ(after, fresh());
}

// Rows that show the same after a refresh are not painted again, whichever
// flow they now show; the others are, the rows cut by the edges among them,
// and the screen ends as a fresh rendering. A change of palette or font
// paints every row, though no row's content changed.
TEST(FlowList, OnlyRowsThatShowSomethingNewArePaintedAgain) {
  constexpr int kHeld = 100;
  Window w(1160, 720, "dark", kHeld);
  // Every tenth flow stands out: one more flow moves each row's content up
  // a row, so only the rows next to one that stands out change.
  auto flow = [](int i) {
    return i % 10 ? *testing::flowTo(i, "https://h.example/polled") : *testing::flowTo(i, "https://h.example/x", 404);
  };
  std::vector<capture::Flow> flows;
  for (int i = 1; i <= kHeld; ++i) flows.push_back(flow(i));
  w.add(std::move(flows));
  QListView* v = w.view();
  v->verticalScrollBar()->setValue(40 * kRowHeight + 11);
  // The window lays itself out again once the list has grown, and paints
  // all of the list each time.
  Window::settle();
  ASSERT_TRUE(testing::layoutsDone(v->window()));
  auto onScreen = [v] { return listOnScreen(v); };
  auto fresh = [v] { return listPaintedAfresh(v); };

  struct paints : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
      return false;
    }
  } seen;
  v->viewport()->installEventFilter(&seen);
  const int first = v->indexAt(QPoint(0, 0)).row();
  const int last = v->indexAt(QPoint(0, v->viewport()->height() - 1)).row();
  ASSERT_LT(first * kRowHeight, v->verticalScrollBar()->value());
  ASSERT_GT((last + 1) * kRowHeight, v->verticalScrollBar()->value() + v->viewport()->height());

  for (int i = kHeld + 1; i <= kHeld + 3; ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> before;
    for (int r = first; r <= last; ++r) before.push_back(w.text(r));
    seen.region = {};
    w.st->Add(flow(i));
    Window::settle();
    ASSERT_EQ(w.rowCount(), kHeld);
    int changed = 0;
    for (int r = first; r <= last; ++r) {
      const QRect rect = v->visualRect(v->model()->index(r, 0)) & v->viewport()->rect();
      const bool differs = w.text(r) != before[static_cast<size_t>(r - first)];
      changed += differs;
      EXPECT_EQ(seen.region.intersects(rect), differs) << "row " << r << ": " << w.text(r);
      if (differs) {
        EXPECT_EQ(seen.region.intersected(rect), QRegion(rect)) << "row " << r;
      }
    }
    EXPECT_GT(changed, 0);
    EXPECT_LT(changed, last - first);
    EXPECT_EQ(onScreen(), fresh());
  }

  // A grab between a change and its refresh paints the change elsewhere;
  // the screen still needs it.
  const int64_t marked[] = {w.rows()[static_cast<size_t>(first + 3)].flowID};
  w.model().SetHighlight(marked);
  (void)fresh();
  w.app->refresh();
  Window::settle();
  EXPECT_EQ(onScreen(), fresh());

  // What no row's content tells: the colours and the font they are drawn in.
  const QImage dark = onScreen();
  seen.region = {};
  w.app->Configure([] {
    Config cfg;
    cfg.Settings.Theme = "light";
    return cfg;
  }());
  Window::settle();
  EXPECT_EQ(seen.region.intersected(v->viewport()->rect()), QRegion(v->viewport()->rect()));
  EXPECT_NE(onScreen(), dark);
  EXPECT_EQ(onScreen(), fresh());
  const QImage light = onScreen();
  const QFont was = QApplication::font();
  QFont big = was;
  big.setPointSizeF(big.pointSizeF() * 1.25);
  QApplication::setFont(big);
  Window::settle();
  w.st->Add(flow(kHeld + 10));
  Window::settle();
  EXPECT_NE(onScreen(), light);
  EXPECT_EQ(onScreen(), fresh());
  QApplication::setFont(was);
}

// A row painted again as it was comes from a copy of its pixels, made the
// second time: the first, second and third painting of each kind of row
// are the same pixels, in each palette, state and direction, and the same
// as a list that never made a copy paints them.
TEST(FlowList, ARowPaintedFromItsCopyIsTheRowPaintedAfresh) {
  using States = std::vector<QStyle::State>;
  const States states = {QStyle::State_Enabled, QStyle::State_Enabled | QStyle::State_Selected,
                         QStyle::State_Enabled | QStyle::State_MouseOver,
                         QStyle::State_Enabled | QStyle::State_HasFocus | QStyle::State_Active};
  // Each painting of each row and state, in the order painted.
  auto paintAll = [&](Window& w, Qt::LayoutDirection dir, int times) {
    std::vector<QImage> out;
    QListView* v = w.view();
    // A width the rows on the screen do not have, so that the first
    // painting here is the first of its kind.
    const int width = v->viewport()->width() - 7;
    // Few enough kinds of row that every copy is still kept.
    for (int row = 0; row < std::min(w.rowCount(), 6); ++row) {
      for (QStyle::State state : states) {
        QStyleOptionViewItem opt;
        opt.rect = QRect(0, 0, width, kRowHeight);
        opt.state = state;
        opt.widget = v;
        for (int i = 0; i < times; ++i) {
          QImage img(width, kRowHeight, QImage::Format_ARGB32_Premultiplied);
          img.fill(qcolor(pal().panel));
          QPainter p(&img);
          p.setLayoutDirection(dir);
          v->itemDelegate()->paint(&p, opt, v->model()->index(row, 0));
          p.end();
          out.push_back(std::move(img));
        }
      }
    }
    return out;
  };
  for (const char* theme : {"light", "dark"}) {
    Window w(1160, 720, theme);
    w.add(login());
    const std::vector<QImage> ltr = paintAll(w, Qt::LeftToRight, 3);
    const std::vector<QImage> rtl = paintAll(w, Qt::RightToLeft, 3);
    ASSERT_EQ(ltr.size(), 72u);
    for (size_t i = 0; i < ltr.size(); i += 3) {
      EXPECT_EQ(ltr[i + 1], ltr[i]) << theme << " " << i / 3;
      EXPECT_EQ(ltr[i + 2], ltr[i]) << theme << " " << i / 3;
      EXPECT_EQ(rtl[i + 1], rtl[i]) << theme << " right to left " << i / 3;
      EXPECT_EQ(rtl[i + 2], rtl[i]) << theme << " right to left " << i / 3;
    }
    // The first right-to-left paintings came after copies of the same rows
    // left to right; a list with no copies at all paints them so too.
    Window other(1160, 720, theme);
    other.add(login());
    const std::vector<QImage> rtlFirst = paintAll(other, Qt::RightToLeft, 1);
    ASSERT_EQ(rtlFirst.size() * 3, rtl.size());
    for (size_t i = 0; i < rtlFirst.size(); ++i) EXPECT_EQ(rtl[3 * i], rtlFirst[i]) << theme << " " << i;
    EXPECT_NE(rtl[0], ltr[0]);
  }
}

// The chosen row, the row under the pointer and the others, in each
// palette: sampled on the screen in the gap between ST and RESOURCE, where
// no text is drawn.
TEST(FlowList, RowsPaintInThePaletteInForce) {
  for (const char* theme : {"light", "dark"}) {
    Window w(1160, 720, theme);
    w.add(login());
    w.click(2);
    QListView* v = w.view();
    const QModelIndex hover = v->model()->index(4, 0);
    // Through the window, as the platform delivers the pointer.
    QWidget* top = v->window();
    QTest::mouseMove(top->windowHandle(), v->viewport()->mapTo(top, v->visualRect(hover).center() + QPoint(0, 28)));
    QTest::mouseMove(top->windowHandle(), v->viewport()->mapTo(top, v->visualRect(hover).center()));
    Window::settle();
    const QImage shot = v->viewport()->grab().toImage();
    auto at = [&](int row) {
      const QRect r = v->visualRect(v->model()->index(row, 0));
      const flowColumns c = flowColumnsAt(r.width(), r.height());
      const QColor px = shot.pixelColor(r.left() + c.centre.left() - 2, r.top() + r.height() / 2);
      return Color{static_cast<uint8_t>(px.red()), static_cast<uint8_t>(px.green()), static_cast<uint8_t>(px.blue())};
    };
    const Palette& p = pal();
    EXPECT_EQ(hexString(at(2)), hexString(p.accentWeak)) << theme;
    EXPECT_EQ(hexString(at(4)), hexString(p.panel3)) << theme;
    EXPECT_EQ(hexString(at(6)), hexString(p.panel)) << theme;
  }
}

// Each label stands above its column, with and without a scroll bar
// narrowing the rows.
TEST(FlowList, LabelsStandAboveTheirColumns) {
  for (int flows : {3, 40}) {
    Window w;
    std::vector<capture::Flow> all = login();
    all.resize(static_cast<size_t>(flows));
    w.add(std::move(all));
    QListView* v = w.view();
    EXPECT_EQ(v->verticalScrollBar()->isVisible(), flows == 40);
    const flowColumns c = flowColumnsAt(v->viewport()->width(), kRowHeight);
    QList<headCell*> heads = w.heads();
    auto x = [&](QWidget* cell) { return cell->mapTo(w.app->window(), QPoint(0, 0)).x(); };
    const int x0 = v->viewport()->mapTo(w.app->window(), QPoint(0, 0)).x();
    EXPECT_EQ(x(heads[0]) - x0, c.marker.left());
    EXPECT_EQ(heads[0]->width(), c.marker.width());
    EXPECT_EQ(x(heads[1]) - x0, c.method.left());
    EXPECT_EQ(x(heads[2]) - x0, c.status.left());
    EXPECT_EQ(x(heads[3]) - x0 + heads[3]->width(), c.time.right() + 1);
    EXPECT_EQ(x(heads[4]) - x0, c.resource.left());
    EXPECT_EQ(heads[0]->height(), kHeadHeight);
    EXPECT_EQ(v->visualRect(v->model()->index(0, 0)).height(), kRowHeight);

    // The pane as narrow as it goes: RESOURCE gives way, TIME stays clear
    // of the status.
    w.app->split()->setSizes({0, 4000});
    Window::settle();
    const flowColumns narrow = flowColumnsAt(v->viewport()->width(), kRowHeight);
    EXPECT_GT(narrow.timeCell.left(), narrow.status.right()) << v->viewport()->width();
    EXPECT_LT(v->viewport()->width(), 300);
  }
}

// A session row keeps its count whole, with the scroll bar narrowing the
// rows or not: its hosts give way first, the suffix before the session's
// own host, by the width of "0" as every narrow text. The texts stand
// apart, inside the row.
TEST(FlowList, ASessionRowKeepsItsCountWhole) {
  const std::vector<std::string> hosts = {"update.googleapis.com", "a.example", "b.example", "c.example",
                                          "d.example", "e.example", "f.example", "g.example"};
  for (int flows : {8, 65}) {
    Window w(760, 560);
    std::vector<capture::Flow> all;
    for (int i = 0; i < flows; ++i) {
      all.push_back(*testing::flowTo(i + 1, "https://" + hosts[static_cast<size_t>(i) % hosts.size()] + "/p", 200,
                                     "10.0.0.1"));
    }
    w.add(std::move(all));
    w.group(true);
    w.click(0);
    QListView* v = w.view();
    EXPECT_EQ(v->verticalScrollBar()->isVisible(), flows > 8);
    rowItem item;
    ASSERT_TRUE(updateRow(0, w.rows(), w.model(), item));
    ASSERT_EQ(item.left.text, "s1 \u00B7 update.googleapis.com");
    ASSERT_EQ(item.suffix.text, "+7 more hosts");
    const std::string count = std::to_string(flows) + " flows";
    ASSERT_EQ(item.right.text, count);

    const QFontMetricsF fm(cellFont());
    auto width = [&](const std::string& t) { return fm.horizontalAdvance(qs(t)); };
    const int row = v->viewport()->width();
    // What the leading texts need, whole and with the suffix gone.
    const qreal leading = flowColumnsAt(row, kRowHeight).method.left();
    struct Case {
      int width;
      bool suffixWhole, leftWhole;
    };
    const qreal whole = leading + width(item.left.text) + kPadding + width(item.suffix.text) + 24 + width(count);
    const qreal someSuffix = whole - width(item.suffix.text) + width("+7 m\u2026");
    ASSERT_LT(row, someSuffix);
    for (const Case& c : {Case{static_cast<int>(whole) + 2, true, true}, Case{static_cast<int>(someSuffix) + 2, false, true},
                          Case{row, false, false}, Case{static_cast<int>(leading + width(count)) + 60, false, false}}) {
      const shownTexts t = fitTextRow(item, c.width, kRowHeight, fm);
      EXPECT_EQ(t.suffix == item.suffix.text, c.suffixWhole) << c.width << " " << t.suffix;
      EXPECT_EQ(t.left == item.left.text, c.leftWhole) << c.width << " " << t.left;
      EXPECT_EQ(t.right, count) << c.width;
      EXPECT_TRUE(t.left.starts_with("s1")) << t.left;
      // Each text apart from the next and inside the row, the count inside
      // the rectangle it is drawn in.
      const qreal leftEnd = t.leftX + width(t.left), suffixEnd = t.suffixX + width(t.suffix);
      const qreal countStart = t.rightAt.right() - width(t.right);
      EXPECT_LE(leftEnd, t.suffixX) << c.width;
      EXPECT_LE(leftEnd + kPadding, countStart) << c.width << " " << t.left;
      if (!t.suffix.empty()) {
        EXPECT_LE(suffixEnd + kPadding, countStart) << c.width << " " << t.suffix;
      }
      EXPECT_GE(countStart, t.rightAt.left()) << c.width;
      EXPECT_LE(t.rightAt.right(), c.width) << c.width;
    }
  }
}

// RESOURCE takes the room there is before the TIME text, which stands at
// the right of its cell: a host and path that fit there show whole, and
// what shows never runs into TIME.
TEST(FlowList, TheResourceTakesTheRoomBeforeTime) {
  Window w(760, 560);
  std::vector<capture::Flow> all;
  int id = 0;
  for (const char* path : {"/tile/73.png", "/tile/101.png", "/img/tiles/large/2048/101.png"}) {
    all.push_back(*testing::flowTo(++id, std::string("https://cdn.shop.test") + path));
  }
  w.add(std::move(all));
  const QFontMetricsF fm(cellFont());
  const qreal zero = fm.horizontalAdvance(QLatin1Char('0'));
  auto width = [&](const std::string& t) { return fm.horizontalAdvance(qs(t)); };
  // A row whose RESOURCE cell holds 25 characters: one short of the
  // second flow's "cdn.shop.test/tile/101.png".
  const int left = flowColumnsAt(1000, kRowHeight).resource.left();
  const int row = left + static_cast<int>(std::ceil(25.5 * zero)) + kPadding + 62;
  ASSERT_EQ(monoRunes(zero, flowColumnsAt(row, kRowHeight).resource.width()), 25);
  struct Case {
    std::string host, path;
  };
  const Case want[] = {{"cdn.shop.test", "/tile/73.png"},
                       {"cdn.shop.test", "/tile/101.png"},
                       {"cdn.shop.test", "/img/…/101.png"}};
  for (int r = 0; r < 3; ++r) {
    rowItem item;
    ASSERT_TRUE(updateRow(r, w.rows(), w.model(), item));
    ASSERT_EQ(item.time.text, "20ms");
    const shownResource s = fitFlowRow(item, row, kRowHeight, fm);
    EXPECT_EQ(s.host, want[r].host) << r;
    EXPECT_EQ(s.path, want[r].path) << r;
    const flowColumns c = flowColumnsAt(row, kRowHeight);
    EXPECT_EQ(s.room.left(), c.resource.left());
    EXPECT_LE(s.room.left() + width(s.host + s.path), s.room.right() + 1) << r;
    EXPECT_LT(s.room.right() + kPadding, c.time.right() + 1 - width(item.time.text)) << r;
  }
}

// A live client caught in a CAS login loop, beside the recorded login.
std::vector<capture::Flow> loginLoop() {
  constexpr std::string_view swym = "https://swym.example.com/3dswym/";
  const std::string login =
      "https://passport.example.com/3dpassport/login?service=https%3A%2F%2Fswym.example.com%2F3dswym%2F";
  platform::testing::Capture c("10.20.30.40");
  for (std::string ticket : {"ST-301-a", "ST-302-b", "ST-303-c"}) {
    c.get(swym, 302).location(login);
    c.get(login, 302).cookie("TGC=TGT-7-Kq2m-cas").location(std::string(swym) + "?ticket=" + ticket);
    c.get(std::string(swym) + "?ticket=" + ticket, 302).location(std::string(swym));
  }
  c.get(swym, 302).location(login);
  std::vector<capture::Flow> out;
  for (const FlowPtr& f : c.flows()) out.push_back(*f);
  return out;
}

// The list as it looks, light and dark, flat and grouped, in a narrow and a
// wide window, written where PELWIN_RENDER_DIR says.
TEST(FlowList, Pictures) {
  const QString dir = qEnvironmentVariable("PELWIN_RENDER_DIR");
  struct Size {
    const char* name;
    int w, h;
  };
  for (const char* theme : {"light", "dark"}) {
    for (Size size : {Size{"narrow", 760, 560}, Size{"wide", 1400, 760}}) {
      for (bool grouped : {false, true}) {
        Window w(size.w, size.h, theme);
        w.add(login());
        w.add(loginLoop());
        if (grouped) {
          w.group(true);
          w.click(w.sessionRow("s2"));
          w.click(w.sessionRow("s1"));
          // The loop's bounces highlighted, one of them chosen.
          auto bounces = platform::LoopBounceIDs(w.model().SessionFlows("s1"));
          ASSERT_TRUE(bounces);
          w.model().SetHighlight(bounces->begin()->second);
          w.click(flowRowIdx(w.rows(), 20));
          // In sight: the end of s1's flows and its login, or s2 and its
          // login with the service sent back.
          const int steps = flowRowIdx(w.rows(), 40) + 1;
          if (size.w < 1000) {
            w.view()->scrollTo(w.view()->model()->index(steps - 3, 0), QAbstractItemView::PositionAtTop);
          } else {
            w.view()->scrollToBottom();
          }
        } else {
          w.click(flowRowIdx(w.rows(), 12));
        }
        w.view()->setFocus();
        Window::settle();
        EXPECT_GT(w.rowCount(), 0);
        if (dir.isEmpty()) continue;
        QDir().mkpath(dir);
        const QString name =
            QString("flowlist-%1-%2-%3").arg(theme, size.name, grouped ? "grouped" : "flat");
        w.app->window()->grab().save(dir + "/" + name + ".png");
        if (size.w < 1000 && !grouped) {
          // The list pane as narrow as the split lets it be.
          w.app->split()->setSizes({0, 4000});
          Window::settle();
          w.app->window()->grab().save(dir + "/" + name + "-narrowest.png");
        }
        if (grouped) {
          w.view()->scrollToTop();
          Window::settle();
          w.app->window()->grab().save(dir + "/" + name + "-top.png");
        }
      }
    }
  }
}

}  // namespace
}  // namespace pelwin::ui
