#include "ui/model/listrows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "profile/platform/capture.h"
#include "profile/platform/platform.h"
#include "rules/rules.h"
#include "source/har/har.h"
#include "store/store.h"
#include "support/flow.h"
#include "support/result.h"

namespace pelwin::ui {
namespace listrows_test {

using platform::CASStep;
using platform::testing::Capture;

// A live client caught in a CAS login loop: the service never keeps its
// session, so every return with a ticket is sent back to the login.
Capture loginLoop() {
  constexpr std::string_view swym = "https://swym.example.com/3dswym/";
  const std::string login =
      "https://passport.example.com/3dpassport/login?service=https%3A%2F%2Fswym.example.com%2F3dswym%2F";
  Capture c("10.20.30.40");
  for (std::string ticket : {"ST-301-a", "ST-302-b", "ST-303-c"}) {
    c.get(swym, 302).location(login);
    c.get(login, 302).cookie("TGC=TGT-7-Kq2m-cas").location(std::string(swym) + "?ticket=" + ticket);
    c.get(std::string(swym) + "?ticket=" + ticket, 302).location(std::string(swym));
  }
  c.get(swym, 302).location(login);
  return c;
}

// A recorded browser login (one clientless session, s1: flows 1 to 40 over
// five hosts) and then the live loop (s2: flows 41 to 50), through the real
// store and rules.
struct Loaded {
  store::Store st{5000};
  Model m{"127.0.0.1:8080"};

  Loaded() {
    rules::RegisterAll();
    auto flows = har::Import("fixtures/har/chromium-login.har");
    EXPECT_OK(flows);
    if (flows) {
      for (capture::Flow& f : *flows) st.Add(std::move(f));
    }
    for (const FlowPtr& f : loginLoop().flows()) st.Add(capture::Flow(*f));
    apply();
  }
  void apply() {
    store::SnapshotData snap = st.Snapshot();
    m.ApplySnapshot(std::move(snap.Flows), std::move(snap.Issues), st.SnapshotSessions());
  }
};

std::vector<int64_t> range(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

// The rows as short words: a flow's number, "s1" for a session header,
// "s1:3" for the third... step's flow.
std::vector<std::string> shape(const std::vector<listRow>& rows) {
  std::vector<std::string> out;
  for (const listRow& r : rows) {
    switch (r.kind) {
      case rowFlow:
        out.push_back(std::to_string(r.flowID));
        break;
      case rowSession:
        out.push_back(r.sessionID);
        break;
      case rowCASStep:
        out.push_back(r.sessionID + ":" + std::to_string(r.step.FlowID));
        break;
    }
  }
  return out;
}

std::vector<std::string> words(const std::vector<int64_t>& ids) {
  std::vector<std::string> out;
  for (int64_t id : ids) out.push_back(std::to_string(id));
  return out;
}

template <class... Parts>
std::vector<std::string> join(const Parts&... parts) {
  std::vector<std::string> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

// The steps of each session's login, as rows show them.
const std::vector<std::string> kS1Steps = {"s1:1", "s1:2", "s1:3", "s1:4", "s1:5", "s1:6", "s1:7", "s1:8"};
const std::vector<std::string> kS2Steps = {"s2:41", "s2:42", "s2:43", "s2:44", "s2:45", "s2:46", "s2:47", "s2:48"};

TEST(ListRows, FlatFollowsFilterAndSort) {
  Loaded l;
  EXPECT_EQ(shape(listRows(l.m)), words(range(1, 50)));

  l.m.SetFilter("host:sso.");
  EXPECT_EQ(shape(listRows(l.m)), words({2, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37}));

  l.m.SetFilter("");
  l.m.CycleSort(SortTime);  // slowest first
  std::vector<listRow> rows = listRows(l.m);
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows.front().flowID, 13);  // the 3.2 s call
}

TEST(ListRows, GroupedBySessionExpandedAndCollapsed) {
  Loaded l;
  l.m.SetGrouped(true);
  EXPECT_EQ(shape(listRows(l.m)), (std::vector<std::string>{"s1", "s2"}));

  // Flows in sort order, then the login's steps in timeline order.
  l.m.ToggleExpanded("s2");
  EXPECT_EQ(shape(listRows(l.m)), join(std::vector<std::string>{"s1", "s2"}, words(range(41, 50)), kS2Steps));
  l.m.CycleSort(SortResource);
  l.m.CycleSort(SortResource);  // descending
  std::vector<std::string> s2Desc = {"s1", "s2"};
  for (int64_t id : {49, 46, 43, 41, 44, 47, 50, 42, 45, 48}) s2Desc.push_back(std::to_string(id));
  EXPECT_EQ(shape(listRows(l.m)), join(s2Desc, kS2Steps));
  l.m.CycleSort(SortResource);  // back to store order

  l.m.ToggleExpanded("s1");
  EXPECT_EQ(shape(listRows(l.m)), join(std::vector<std::string>{"s1"}, words(range(1, 40)), kS1Steps,
                                      std::vector<std::string>{"s2"}, words(range(41, 50)), kS2Steps));

  // The steps come from all of a session's flows, the flow rows only from
  // the visible ones; a session with none visible has no row at all.
  l.m.SetFilter("host:passport.");
  EXPECT_EQ(shape(listRows(l.m)), join(std::vector<std::string>{"s2", "42", "45", "48"}, kS2Steps));
  l.m.SetFilter("nothing-matches-this");
  EXPECT_TRUE(listRows(l.m).empty());

  l.m.SetFilter("");
  l.m.ToggleExpanded("s1");
  l.m.ToggleExpanded("s2");
  EXPECT_EQ(shape(listRows(l.m)), (std::vector<std::string>{"s1", "s2"}));
}

TEST(ListRows, SessionAndStepRows) {
  Loaded l;
  l.m.SetGrouped(true);
  l.m.ToggleExpanded("s1");
  l.m.ToggleExpanded("s2");
  // Hidden flows still count, and still make steps.
  l.m.SetFilter("-static -ticket");
  const std::vector<listRow> rows = listRows(l.m);
  auto sessionRow = [&](std::string_view id) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].kind == rowSession && rows[i].sessionID == id) return static_cast<int>(i);
    }
    return -1;
  };
  for (bool light : {false, true}) {
    setLightVariant(light);
    const Palette& p = pal();
    struct Want {
      std::string left;
      Color leftColor;
      std::string suffix, right;
      Color rightColor;
      std::optional<Color> dot;
    };
    auto check = [&](int index, const Want& w) {
      rowItem item;
      ASSERT_TRUE(updateRow(index, rows, l.m, item)) << index;
      EXPECT_FALSE(item.flowLayer) << index;
      EXPECT_EQ(item.left, (shownText{w.left, w.leftColor})) << index;
      EXPECT_EQ(item.suffix.text, w.suffix) << index;
      EXPECT_EQ(item.suffix.color, p.dim) << index;
      EXPECT_EQ(item.right, (shownText{w.right, w.rightColor})) << index;
      EXPECT_EQ(item.textDot, w.dot) << index;
    };
    // Only the first host's scheme goes; the flows of the session all count.
    check(sessionRow("s1"), {"s1 · app.pelwin.test:40043", p.text, "+4 more hosts", "40 flows", p.dim, p.err});
    const int s1Steps = flowRowIdx(rows, 40) + 1;
    check(s1Steps, {"1 · no session", p.dim, "", "GET /3dspace/", p.text, std::nullopt});
    check(s1Steps + 2, {"3 · ticket", p.dim, "", "GET /3dspace/?ticket=ST-…", p.text, std::nullopt});
    const int s2 = sessionRow("s2");
    ASSERT_EQ(s2, s1Steps + 8);
    check(s2, {"s2 · swym.example.com", p.text, "+1 more hosts", "10 flows", p.dim, p.err});
    // Each session numbers its own steps; a service sent back to the login
    // is marked.
    const int s2Steps = flowRowIdx(rows, 50) + 1;
    check(s2Steps, {"1 · no session", p.dim, "", "GET /3dswym/", p.text, std::nullopt});
    check(s2Steps + 3, {"4 · service", p.err, "", "GET /3dswym/", p.text, p.err});
    check(s2Steps + 7, {"8 · passport", p.dim, "", "GET /3dpassport/login", p.text, std::nullopt});
  }
  setLightVariant(false);

  rowItem untouched;
  untouched.left.text = "kept";
  EXPECT_FALSE(updateRow(-1, rows, l.m, untouched));
  EXPECT_FALSE(updateRow(static_cast<int>(rows.size()), rows, l.m, untouched));
  // A flow that left the model leaves the row as it was.
  const std::vector<listRow> gone = {{.kind = rowFlow, .flowID = 4242}};
  EXPECT_FALSE(updateRow(0, gone, l.m, untouched));
  EXPECT_EQ(untouched.left.text, "kept");
}

TEST(ListRows, FlowRowCells) {
  Loaded l;
  const std::vector<listRow> rows = listRows(l.m);
  const Palette& p = pal();
  auto item = [&](int64_t id) {
    rowItem it;
    EXPECT_TRUE(updateRow(flowRowIdx(rows, id), rows, l.m, it)) << id;
    EXPECT_TRUE(it.flowLayer);
    return it;
  };
  rowItem report = item(12);  // a 500 with an error finding
  EXPECT_EQ(report.method, (shownText{"GET", p.ok}));
  EXPECT_EQ(report.status, (shownText{"500", p.err}));
  EXPECT_EQ(report.host, (shownText{"app.pelwin.test:40043", p.faint}));
  EXPECT_EQ(report.path, (shownText{"/3dspace/api/report", p.text}));  // no query
  EXPECT_EQ(report.time, (shownText{"8ms", p.dim}));
  EXPECT_EQ(report.dot, p.err);
  EXPECT_EQ(report.ring, p.borderStrong);
  EXPECT_EQ(report.stripe, std::nullopt);

  EXPECT_EQ(item(9).method, (shownText{"POST", p.warn}));
  EXPECT_EQ(item(13).time.text, "3.21s");
  EXPECT_EQ(item(13).dot, p.warn);
  EXPECT_EQ(item(4).dot, std::nullopt);  // no issues: the ring shows
  EXPECT_EQ(item(1).status, (shownText{"302", p.info}));
  EXPECT_EQ(item(8).path.text, "/3dspace/api/items");

  // The loop's bounces highlighted; the selected flow's bar wins.
  auto bounces = platform::LoopBounceIDs(l.m.SessionFlows("s1"));
  ASSERT_TRUE(bounces);
  const std::vector<int64_t>& ids = bounces->at("https://swym.pelwin.test:40043");
  l.m.SetHighlight(ids);
  l.m.SetSelected(20);
  EXPECT_EQ(item(18).stripe, p.err);
  EXPECT_EQ(item(20).stripe, p.accent);
  EXPECT_EQ(item(19).stripe, std::nullopt);
  l.m.SetSelected(19);
  EXPECT_EQ(item(19).stripe, p.accent);
  EXPECT_EQ(item(20).stripe, p.err);
  l.m.ClearHighlight();
  EXPECT_EQ(item(18).stripe, std::nullopt);
}

// The cells of the flows a capture rarely has.
TEST(ListRows, UnusualFlows) {
  auto flow = [](int64_t id, std::string method, std::string scheme, std::string url) {
    FlowBuilder b(id);
    b.scheme(std::move(scheme)).method(std::move(method)).status(200);
    if (!url.empty()) b.url(url);
    return b.ptr();
  };
  auto failed = flow(1, "GET", "https", "https://[2001:db8::1]:8443/v1/items");
  failed->Error = "dial tcp [2001:db8::1]:8443: connect: connection refused";
  failed->Resp.StatusCode = 0;
  auto ws = flow(2, "GET", "wss", "wss://chat.example.com/socket");
  auto propfind = flow(3, "propfind", "https", "https://dav.example.com/files/");
  auto del = flow(4, "Delete", "https", "https://api.example.com/items/7");
  auto noURL = flow(5, "GET", "https", "");
  // The head came, the body broke off.
  auto cut = flow(6, "GET", "https", "https://cdn.example.com/big.bin");
  cut->Resp.StatusCode = 206;
  cut->Error = "unexpected EOF";
  Model m("127.0.0.1:8080");
  m.ApplySnapshot(store::FlowList(std::vector<FlowPtr>{failed, ws, propfind, del, noURL, cut}), {}, {});
  const std::vector<listRow> rows = listRows(m);
  ASSERT_EQ(rows.size(), 6u);
  const Palette& p = pal();
  std::vector<rowItem> items(6);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(updateRow(i, rows, m, items[static_cast<size_t>(i)]));
  EXPECT_EQ(items[0].status, (shownText{"—", StatusColor(0)}));
  EXPECT_EQ(items[0].host.text, "[2001:db8::1]:8443");
  EXPECT_EQ(items[0].time.text, "—");
  EXPECT_EQ(items[1].method, (shownText{"WS", p.ws}));
  EXPECT_EQ(items[2].method, (shownText{"prop…", p.dim}));
  EXPECT_EQ(items[3].method, (shownText{"DEL", p.err}));
  EXPECT_EQ(items[4].host.text, "");
  EXPECT_EQ(items[4].path.text, "");
  EXPECT_EQ(items[5].status, (shownText{"206", StatusColor(0)}));
}

}  // namespace
}  // namespace pelwin::ui
