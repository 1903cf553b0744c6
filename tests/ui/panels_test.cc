// The Diagnostics and Hosts tabs as a user meets them over a recorded
// login: the rows they show, muting a code, the jumps to the evidence, the
// host taps that rewrite the filter, the rows reused while scrolling, and
// pictures of both tabs.
#include <QCheckBox>
#include <QEnterEvent>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testwin.h"
#include "ui/diagpanel.h"
#include "ui/flowlist.h"
#include "ui/hostpanel.h"
#include "ui/inspector.h"
#include "ui/model/listrows.h"
#include "ui/statusbar.h"
#include "ui/virtuallist.h"

namespace pelwin::ui {
namespace panels_test {

using testing::Window;

std::string str(const QString& s) { return s.toStdString(); }

// A window over the fixture capture, shown, with the tab `tab` in front.
struct Login : Window {
  explicit Login(int tab = App::kDiagTab, std::string theme = "light") : Window(std::move(theme)) {
    loadFixture();
    app->window()->show();
    select(tab);
  }
  void select(int tab) {
    app->flowTabs()->setCurrentIndex(tab);
    QApplication::processEvents();
  }
  diagPanel& diag() { return *dynamic_cast<diagPanel*>(app->flowTabs()->widget(App::kDiagTab)); }
  hostPanel& hosts() { return *dynamic_cast<hostPanel*>(app->flowTabs()->widget(App::kHostsTab)); }
  diagRowItem* diagRow(const std::string& code) {
    for (diagRowItem* r : diag().rows()) {
      if (str(r->code()->text()) == code) return r;
    }
    ADD_FAILURE() << "no row for " << code;
    return nullptr;
  }
  hostRowItem* hostRow(const std::string& host) {
    for (hostRowItem* r : hosts().rows()) {
      if (r->name() == host) return r;
    }
    ADD_FAILURE() << "no row for " << host;
    return nullptr;
  }
  std::vector<int64_t> flowsWhere(const std::function<bool(const capture::Flow&)>& keep) {
    std::vector<int64_t> out;
    for (const FlowPtr& f : model().VisibleFlows()) {
      if (keep(*f)) out.push_back(f->ID);
    }
    return out;
  }
};

// A tap on the row itself, clear of its check and eye.
void tapRow(QWidget* row) { QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2)); }

// What one Diagnostics row shows.
struct diagLine {
  std::string code, count;
  bool dot = false;
  Color dotColor, codeColor;
  bool checked = true;
  // A hidden dot's colour is not seen.
  bool operator==(const diagLine& o) const {
    return code == o.code && count == o.count && dot == o.dot && (!dot || dotColor == o.dotColor) &&
           codeColor == o.codeColor && checked == o.checked;
  }
};

void PrintTo(const diagLine& l, std::ostream* os) {
  *os << "{" << l.code << " " << l.count << (l.dot ? " dot " + hexString(l.dotColor) : " no dot") << " code "
      << hexString(l.codeColor) << (l.checked ? " ticked}" : " unticked}");
}

std::vector<diagLine> shown(diagPanel& p) {
  std::vector<diagLine> out;
  for (diagRowItem* r : p.rows()) {
    out.push_back({str(r->code()->text()), str(r->count()->text()), r->dot()->dotShown(), r->dot()->dotColor(),
                   r->code()->color(), r->check()->isChecked()});
  }
  return out;
}

// The capture's groups worst first, then by count, then by code.
std::vector<diagLine> expectedGroups() {
  const Palette& p = pal();
  std::vector<diagLine> out;
  auto add = [&](const char* code, int n, Color c) {
    out.push_back({code, "\u00D7" + std::to_string(n), true, c, c, true});
  };
  add("cas.ticket-validation-failed", 9, p.err);
  add("redirect.loop", 2, p.err);
  add("cas.redirect-loop", 1, p.err);
  add("json.malformed", 1, p.err);
  add("upstream.failed", 1, p.err);
  add("cookie.jar-mismatch", 13, p.warn);
  add("redirect.single.cached-auth", 11, p.warn);
  add("cookie.missing-secure", 2, p.warn);
  for (const char* code : {"affinity.flip", "cache.no-store-static", "cache.no-validator", "cas.login-bounce",
                           "cookie.domain-mismatch", "cookie.samesite-none-insecure", "cookie.shadow",
                           "header.duplicate-conflict", "redirect.single.downgrade", "redirect.single.lost-query",
                           "timing.slow"}) {
    add(code, 1, p.warn);
  }
  return out;
}

TEST(DiagPanel, GroupsInOrderWithTheirMarks) {
  Login w;
  EXPECT_FALSE(w.diag().hint()->isVisible());
  EXPECT_EQ(shown(w.diag()), expectedGroups());
}

TEST(Panels, EmptyStates) {
  Window w;
  w.app->window()->show();
  for (int tab : {App::kDiagTab, App::kHostsTab}) {
    w.app->flowTabs()->setCurrentIndex(tab);
    QApplication::processEvents();
  }
  auto* diag = dynamic_cast<diagPanel*>(w.app->flowTabs()->widget(App::kDiagTab));
  auto* hosts = dynamic_cast<hostPanel*>(w.app->flowTabs()->widget(App::kHostsTab));
  EXPECT_TRUE(diag->rows().empty());
  EXPECT_EQ(str(diag->hint()->text()), "No issues.");
  EXPECT_TRUE(diag->hint()->isVisibleTo(diag));
  EXPECT_TRUE(hosts->rows().empty());
  EXPECT_EQ(str(hosts->hint()->text()), "No hosts yet.");
  EXPECT_TRUE(hosts->hint()->isVisibleTo(hosts));
  EXPECT_EQ(str(hosts->help()->text()), "Click a host to show only its traffic, again to show all.");

  // A flow without issues: a host, still no issue.
  w.add(testing::flowTo(1, "https://a.example/", 200, "10.0.0.1"));
  w.settle();
  EXPECT_TRUE(diag->hint()->isVisibleTo(diag));
  EXPECT_FALSE(hosts->hint()->isVisibleTo(hosts));
  ASSERT_EQ(hosts->rows().size(), 1u);
  EXPECT_FALSE(hosts->rows()[0]->dot()->dotShown());
  EXPECT_EQ(str(hosts->rows()[0]->errs()->text()), "");
}

// Muting a code takes its issues out of the whole window; unmuting brings
// them back.
TEST(DiagPanel, MuteAndUnmute) {
  const std::string code = "redirect.single.cached-auth", sso = "sso.pelwin.test:40043";
  Login w;
  Model& m = w.model();
  const std::vector<diagLine> before = shown(w.diag());
  const QString warnings = w.app->status()->warnCount()->text();
  const QString errors = w.app->status()->errCount()->text();
  // The login server's flows have no other finding.
  const std::vector<int64_t> login =
      w.flowsWhere([&](const capture::Flow& f) { return f.Req.URL && f.Req.URL->host == sso; });
  ASSERT_EQ(login.size(), 11u);
  for (int64_t id : login) EXPECT_TRUE(m.HasFlowIssues(id)) << id;
  auto ssoDot = [&] {
    w.select(App::kHostsTab);
    const bool dot = w.hostRow(sso)->dot()->dotShown();
    w.select(App::kDiagTab);
    return dot;
  };
  EXPECT_TRUE(ssoDot());
  // One of those flows as the list paints its row and the inspector shows it.
  m.SetSelected(login[0]);
  w.app->refresh();
  auto listDot = [&] {
    w.select(App::kFlowsTab);
    auto* v = static_cast<QListView*>(w.app->flowList().list());
    const QModelIndex idx = v->model()->index(flowRowIdx(listRows(m), login[0]), 0);
    v->scrollTo(idx);
    QApplication::processEvents();
    const QImage shot = v->viewport()->grab().toImage();
    const QRect r = v->visualRect(idx);
    const QRect cell = flowColumnsAt(r.width(), r.height()).marker;
    const QColor px = shot.pixelColor(r.left() + cell.center().x(), r.top() + r.height() / 2);
    w.select(App::kDiagTab);
    return Color{static_cast<uint8_t>(px.red()), static_cast<uint8_t>(px.green()), static_cast<uint8_t>(px.blue())};
  };
  inspectorView* insp = nullptr;
  for (QWidget* c : w.app->window()->findChildren<QWidget*>()) {
    if (auto* i = dynamic_cast<inspectorView*>(c)) insp = i;
  }
  ASSERT_NE(insp, nullptr);
  auto issuesTab = [&] { return str(insp->tabs()->tabText(inspectorView::kIssues)); };
  EXPECT_EQ(hexString(listDot()), hexString(pal().warn));
  EXPECT_EQ(issuesTab(), "Issues (1)");

  QTest::mouseClick(w.diagRow(code)->check(), Qt::LeftButton);

  std::vector<diagLine> muted = before;
  muted.erase(muted.begin() + 6);
  muted.push_back({code, "\u00D70", false, pal().info, pal().faint, false});
  EXPECT_EQ(shown(w.diag()), muted);
  EXPECT_EQ(w.app->status()->warnCount()->text().toInt(), warnings.toInt() - 11);
  EXPECT_EQ(w.app->status()->errCount()->text(), errors);
  for (int64_t id : login) {
    EXPECT_FALSE(m.HasFlowIssues(id)) << id;
    EXPECT_EQ(m.MaxSeverity(id), diag::Info) << id;
  }
  EXPECT_FALSE(ssoDot());
  // The hollow ring leaves the marker's middle to the row's background.
  EXPECT_NE(hexString(listDot()), hexString(pal().warn));
  EXPECT_EQ(issuesTab(), "Issues");

  // The row of a muted code still jumps.
  tapRow(w.diagRow(code));
  EXPECT_EQ(w.app->flowTabs()->currentIndex(), App::kFlowsTab);
  EXPECT_NE(m.Selected(), 0);

  w.select(App::kDiagTab);
  QTest::mouseClick(w.diagRow(code)->check(), Qt::LeftButton);
  EXPECT_EQ(shown(w.diag()), before);
  EXPECT_EQ(w.app->status()->warnCount()->text(), warnings);
  for (int64_t id : login) EXPECT_EQ(m.MaxSeverity(id), diag::Warning) << id;
  EXPECT_TRUE(ssoDot());
  m.SetSelected(login[0]);
  w.app->refresh();
  EXPECT_EQ(hexString(listDot()), hexString(pal().warn));
  EXPECT_EQ(issuesTab(), "Issues (1)");
}

// A group whose sample names a flow the filter hides.
TEST(DiagPanel, JumpToAFilteredOutFlow) {
  Login w;
  w.app->filterEntry()->setText("host:=swym.pelwin.test:40043");
  const std::vector<int64_t> broken =
      w.flowsWhere([](const capture::Flow& f) { return f.Req.URL && f.Req.URL->path == "/3dspace/api/broken"; });
  EXPECT_TRUE(broken.empty());

  tapRow(w.diagRow("json.malformed"));
  EXPECT_EQ(str(w.app->filterEntry()->text()), "");
  EXPECT_EQ(w.model().Filter(), "");
  EXPECT_EQ(w.app->flowTabs()->currentIndex(), App::kFlowsTab);
  EXPECT_EQ(std::vector<int64_t>{w.model().Selected()},
            w.flowsWhere([](const capture::Flow& f) { return f.Req.URL && f.Req.URL->path == "/3dspace/api/broken"; }));
}

// The loop group shows the session grouped and open, with the bounces to
// the login server marked and nothing else.
TEST(DiagPanel, JumpToALoginLoop) {
  Login w;
  Model& m = w.model();
  const std::vector<int64_t> bounces = w.flowsWhere([](const capture::Flow& f) {
    return f.Req.URL && f.Req.URL->host == "swym.pelwin.test:40043" &&
           f.Resp.Header.get("Location").find("/3dpassport/login") != std::string::npos;
  });
  ASSERT_EQ(bounces.size(), 10u);
  const std::string session = m.SessionOf(bounces[0]);
  ASSERT_FALSE(session.empty());
  EXPECT_FALSE(m.Expanded(session));

  tapRow(w.diagRow("cas.redirect-loop"));
  EXPECT_TRUE(w.app->groupCheck()->isChecked());
  EXPECT_TRUE(m.Grouped());
  EXPECT_TRUE(m.Expanded(session));
  EXPECT_EQ(w.flowsWhere([&](const capture::Flow& f) { return m.Highlighted(f.ID); }), bounces);
  EXPECT_EQ(w.app->flowTabs()->currentIndex(), App::kFlowsTab);
}

// What one Hosts row shows.
struct hostLine {
  std::string name, errs, count;
  bool dot = false;
  Color dotColor, nameColor;
  std::string eye;
  bool operator==(const hostLine& o) const {
    return name == o.name && errs == o.errs && count == o.count && dot == o.dot && (!dot || dotColor == o.dotColor) &&
           nameColor == o.nameColor && eye == o.eye;
  }
};

void PrintTo(const hostLine& l, std::ostream* os) {
  *os << "{" << l.name << " [" << l.errs << "] " << l.count << (l.dot ? " dot " + hexString(l.dotColor) : " no dot")
      << " name " << hexString(l.nameColor) << " " << l.eye << "}";
}

std::vector<hostLine> shown(hostPanel& p) {
  std::vector<hostLine> out;
  for (hostRowItem* r : p.rows()) {
    out.push_back({r->host()->shown().second, str(r->errs()->text()), str(r->count()->text()), r->dot()->dotShown(),
                   r->dot()->dotColor(), r->host()->pathColor(), r->eye()->res()});
  }
  return out;
}

TEST(HostPanel, RowsAndTaps) {
  Login w(App::kHostsTab);
  const Palette& p = pal();
  const std::string app = "app.pelwin.test:40043", sso = "sso.pelwin.test:40043";
  std::vector<hostLine> all = {
      {app, "1 failed", "\u00D716", true, p.err, p.text, "visibilityOff"},
      {sso, "", "\u00D711", true, p.warn, p.text, "visibilityOff"},
      {"swym.pelwin.test:40043", "", "\u00D711", false, p.info, p.text, "visibilityOff"},
      {"app.pelwin.test:37221", "", "\u00D71", false, p.info, p.text, "visibilityOff"},
      {"app.pelwin.test:38817", "", "\u00D71", false, p.info, p.text, "visibilityOff"},
  };
  EXPECT_EQ(shown(w.hosts()), all);
  EXPECT_EQ(w.hostRow(app)->errs()->color(), p.err);
  EXPECT_EQ(w.hostRow(app)->eye()->tip().toStdString(), "Hide this host");

  // A tap shows only the host; a second tap everything again.
  w.app->filterEntry()->setText("status:>=400");
  tapRow(w.hostRow(app));
  EXPECT_EQ(str(w.app->filterEntry()->text()), "status:>=400 host:=" + app);
  EXPECT_EQ(w.model().Filter(), "status:>=400 host:=" + app);
  EXPECT_EQ(w.hostRow(app)->host()->pathColor(), p.accent);
  w.app->filterEntry()->setText("");
  tapRow(w.hostRow(app));
  EXPECT_EQ(str(w.app->filterEntry()->text()), "host:=" + app);
  EXPECT_EQ(w.flowsWhere([&](const capture::Flow& f) { return f.Req.URL->host != app; }), std::vector<int64_t>{});
  EXPECT_EQ(w.model().VisibleFlows().size(), 16u);
  tapRow(w.hostRow(app));
  EXPECT_EQ(str(w.app->filterEntry()->text()), "");
  EXPECT_EQ(w.model().VisibleFlows().size(), 40u);

  // The eye hides the host and shows it again; the list keeps every host.
  w.hostRow(sso)->eye()->tapped();
  EXPECT_EQ(str(w.app->filterEntry()->text()), "-host:=" + sso);
  EXPECT_EQ(w.model().VisibleFlows().size(), 29u);
  std::vector<hostLine> hidden = all;
  hidden[1].nameColor = p.faint;
  hidden[1].eye = "visibility";
  EXPECT_EQ(shown(w.hosts()), hidden);
  EXPECT_EQ(w.hostRow(sso)->count()->color(), p.faint);
  EXPECT_EQ(w.hostRow(sso)->eye()->tip().toStdString(), "Show this host again");
  QTest::mouseClick(w.hostRow(sso)->eye(), Qt::LeftButton);
  EXPECT_EQ(str(w.app->filterEntry()->text()), "");
  EXPECT_EQ(shown(w.hosts()), all);

  // The status bar's sessions and hosts text leads here.
  w.select(App::kFlowsTab);
  QTest::mouseClick(w.app->status()->right(), Qt::LeftButton);
  EXPECT_EQ(w.app->flowTabs()->currentIndex(), App::kHostsTab);
}

// A panel behind another tab is not redrawn at every change; it shows the
// same as one kept up to date once its tab comes to the front.
TEST(Panels, APanelOutOfSightCatchesUpWhenShown) {
  auto change = [](Login& w) {
    w.model().ToggleMuted("redirect.loop");
    w.model().SetFilter("-host:=sso.pelwin.test:40043");
    w.app->refresh();
  };
  Login behind(App::kFlowsTab), front(App::kDiagTab);
  const std::vector<diagLine> before = shown(behind.diag());
  change(behind);
  change(front);
  // Out of sight, it still shows what it showed.
  EXPECT_EQ(shown(behind.diag()), before);
  behind.select(App::kDiagTab);
  EXPECT_EQ(shown(behind.diag()), shown(front.diag()));
  EXPECT_NE(shown(behind.diag()), expectedGroups());
  front.select(App::kHostsTab);
  behind.select(App::kHostsTab);
  EXPECT_EQ(shown(behind.hosts()), shown(front.hosts()));
}

// Rows are made for the rows in view only and refilled as the list
// scrolls; a row asked for past the end keeps what it showed.
TEST(Panels, RowsReusedWhileScrolling) {
  testing::registerRules();
  Model m("127.0.0.1:8080");
  std::vector<Issue> issues;
  std::vector<FlowPtr> flows;
  for (int i = 0; i < 300; ++i) {
    issues.push_back({.Code = "x.code-" + std::to_string(1000 + i), .Severity = diag::Warning, .FlowID = i + 1});
    flows.push_back(testing::flowTo(i + 1, "https://h" + std::to_string(1000 + i) + ".example/"));
  }
  m.ApplySnapshot(flows, issues, {});
  auto diag = newDiagPanel(m, {});
  auto hosts = newHostPanel(m, {});
  for (QWidget* w : {diag->widget(), hosts->widget()}) {
    w->resize(320, 10 * 28 + 60);
    w->show();
  }
  Frame frame(m);
  diag->refresh(frame);
  hosts->refresh(frame);
  QApplication::processEvents();
  for (virtualList* l : {diag->list(), hosts->list()}) {
    const int made = l->made();
    EXPECT_LE(made, 14);
    EXPECT_GE(made, 10);
    l->scrollToRow(150);
    QApplication::processEvents();
    l->scrollToRow(296);
    QApplication::processEvents();
    EXPECT_EQ(l->made(), made);
  }
  ASSERT_FALSE(diag->rows().empty());
  EXPECT_EQ(str(diag->rows().back()->code()->text()), "x.code-1299");
  EXPECT_EQ(diag->rows().back()->group().Code, "x.code-1299");
  EXPECT_EQ(hosts->rows().back()->name(), "h1299.example");
  EXPECT_EQ(str(diag->rows()[0]->code()->text()), frame.groups()[static_cast<size_t>(diag->list()->firstShown())].Code);

  diagRowItem* last = diag->rows().back();
  updateDiagRow(300, last, frame.groups(), {});
  EXPECT_EQ(str(last->code()->text()), "x.code-1299");
}

// A host name wider than its cell keeps both ends around one "…".
TEST(HostPanel, LongNameCutInTheMiddle) {
  Model m("127.0.0.1:8080");
  const std::string name = "a-very-long-service-name.eu-west-1.internal.corp.example.com:8443";
  m.ApplySnapshot(std::vector<FlowPtr>{testing::flowTo(1, "https://" + name + "/")}, {}, {});
  auto hosts = newHostPanel(m, {});
  hosts->widget()->resize(300, 200);
  hosts->widget()->show();
  Frame frame(m);
  hosts->refresh(frame);
  QApplication::processEvents();
  ASSERT_EQ(hosts->rows().size(), 1u);
  const std::string got = hosts->rows()[0]->host()->shown().second;
  const QString q = QString::fromStdString(got);
  ASSERT_LT(q.size(), static_cast<qsizetype>(name.size()));
  const qsizetype cut = q.indexOf(QChar(0x2026));
  ASSERT_GT(cut, 0) << got;
  EXPECT_TRUE(name.starts_with(str(q.left(cut))));
  EXPECT_TRUE(name.ends_with(str(q.mid(cut + 1))));
  EXPECT_LE(q.mid(cut + 1).size() - cut, 1);
}

// Pictures of both tabs, light and dark, with a muted code, a row under
// the pointer, a host shown alone and a hidden one, also in a narrow pane.
TEST(Render, DiagnosticsAndHosts) {
  for (const char* variant : {"light", "dark"}) {
    Login w(App::kDiagTab, variant);
    QTest::mouseClick(w.diagRow("cookie.jar-mismatch")->check(), Qt::LeftButton);
    w.select(App::kDiagTab);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(w.diagRow("json.malformed"), &enter);
    QWidget* pane = w.app->panels()[0];
    EXPECT_FALSE(pane->grab().isNull());
    testing::savePicture(pane, std::string("diagnostics-") + variant);

    w.select(App::kHostsTab);
    w.app->filterEntry()->setText("host:=app.pelwin.test:40043 -host:=sso.pelwin.test:40043");
    testing::savePicture(pane, std::string("hosts-") + variant);

    // A narrow pane: codes cut at the end, host names in the middle.
    w.app->split()->setSizes({230, 930});
    QApplication::processEvents();
    testing::savePicture(pane, std::string("hosts-narrow-") + variant);
    w.select(App::kDiagTab);
    testing::savePicture(pane, std::string("diagnostics-narrow-") + variant);
  }
}

}  // namespace
}  // namespace pelwin::ui
