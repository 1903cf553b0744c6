#include "ui/model/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rules/rules.h"
#include "source/har/har.h"
#include "store/store.h"
#include "support/flow.h"
#include "support/result.h"

namespace pelwin::ui {
namespace model_test {

using capture::Flow;

FlowPtr flow(int64_t id, const std::string& url, int status = 200, std::string error = "", std::string scheme = "https") {
  FlowBuilder b(id);
  b.scheme(std::move(scheme)).method("GET").status(status).error(std::move(error));
  if (!url.empty()) b.url(url);
  return b.ptr();
}

std::vector<int64_t> ids(const std::vector<FlowPtr>& l) {
  std::vector<int64_t> out;
  for (const FlowPtr& f : l) out.push_back(f->ID);
  return out;
}

std::vector<std::string> codes(const std::vector<Issue>& l) {
  std::vector<std::string> out;
  for (const Issue& i : l) out.push_back(i.Code);
  return out;
}

TEST(Model, EmptySnapshotAndFreshState) {
  auto m = NewModel("127.0.0.1:8080");
  m->ApplySnapshot({}, {}, {});
  EXPECT_EQ(m->FlowCount(), 0);
  EXPECT_EQ(m->Bytes(), 0);
  EXPECT_EQ(m->ErrorCount(), 0);
  EXPECT_EQ(m->WarnCount(), 0);
  EXPECT_EQ(m->SessionCount(), 0);
  EXPECT_EQ(m->HostCount(), 0);
  EXPECT_TRUE(m->IssueGroups().empty());
  EXPECT_TRUE(m->Hosts().empty());
  EXPECT_EQ(m->SessionMaxSeverity("s1"), std::nullopt);
  EXPECT_EQ(m->Flow(0), nullptr);
  EXPECT_TRUE(m->VisibleFlows().empty());
  EXPECT_EQ(m->VisibleIndex(1), -1);
  EXPECT_EQ(m->ProxyAddr(), "127.0.0.1:8080");
  EXPECT_TRUE(m->Capturing());
  m->SetCapturing(false);
  EXPECT_FALSE(m->Capturing());
  EXPECT_EQ(m->Sort(), std::make_pair(SortNone, false));
  EXPECT_EQ(m->Selected(), 0);
  EXPECT_FALSE(m->Grouped());
}

// Flows 3 and 7 in session s1, the WebSocket flow 9 in s2; one code on two
// flows (an error and a warning), a session-only warning, a session issue
// that names flow 7, and the information-level WebSocket finding. The
// issues come in the store's order: severity down, then flow, code.
struct MuteFixture {
  Model m{"x"};
  MuteFixture() {
    m.ApplySnapshot(
        std::vector<FlowPtr>{flow(3, "https://a.example/"), flow(7, "https://a.example/b"),
                             flow(9, "wss://chat.example/", 101, "", "wss")},
        std::vector<Issue>{
            {.Code = "x.dup", .Severity = diag::Error, .Title = "on 3", .FlowID = 3},
            {.Code = "y.session", .Severity = diag::Warning, .SessionID = "s1"},
            {.Code = "x.dup", .Severity = diag::Warning, .Title = "on 7", .FlowID = 7},
            {.Code = "z.names", .Severity = diag::Warning, .FlowID = 7, .SessionID = "s1"},
            {.Code = "websocket", .Severity = diag::Info, .FlowID = 9},
        },
        std::vector<SessionInfo>{{.ID = "s1", .Flows = {3, 7}}, {.ID = "s2", .Flows = {9}}});
  }
  std::vector<std::pair<std::string, int>> groups() {
    std::vector<std::pair<std::string, int>> out;
    for (const IssueGroup& g : m.IssueGroups()) out.emplace_back(g.Code, g.Count);
    return out;
  }
};

TEST(Model, SplitsIssuesByFlowAndSession) {
  MuteFixture fx;
  Model& m = fx.m;
  std::vector<IssueGroup> g = m.IssueGroups();
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].Code, "x.dup");
  EXPECT_EQ(g[0].Severity, diag::Error);
  EXPECT_EQ(g[0].Count, 2);
  EXPECT_EQ(g[0].Sample.Title, "on 3");
  EXPECT_EQ(fx.groups(), (std::vector<std::pair<std::string, int>>{
                             {"x.dup", 2}, {"y.session", 1}, {"z.names", 1}, {"websocket", 1}}));
  // The session issue that names flow 7 counts for the flow.
  EXPECT_EQ(codes(m.FlowIssues(7)), (std::vector<std::string>{"x.dup", "z.names"}));
  EXPECT_EQ(m.MaxSeverity(7), diag::Warning);
  EXPECT_TRUE(m.HasFlowIssues(9));
  EXPECT_EQ(m.MaxSeverity(9), diag::Info);
  EXPECT_FALSE(m.HasFlowIssues(8));
  EXPECT_TRUE(m.FlowIssues(8).empty());
  EXPECT_EQ(m.ErrorCount(), 1);
  EXPECT_EQ(m.WarnCount(), 3);
  EXPECT_EQ(m.SessionMaxSeverity("s1"), diag::Error);
  EXPECT_EQ(m.SessionMaxSeverity("s2"), diag::Info);
  EXPECT_EQ(m.SessionMaxSeverity("s3"), std::nullopt);
}

TEST(Model, MutingHidesACodeEverywhereAndUnmutingRestores) {
  MuteFixture fx;
  Model& m = fx.m;
  const std::vector<IssueGroup> before = m.IssueGroups();
  const std::vector<HostSummary> hostsBefore = m.Hosts();

  m.ToggleMuted("x.dup");
  std::vector<IssueGroup> g = m.IssueGroups();
  ASSERT_EQ(g.size(), 4u);
  // Still listed, at the bottom, with nothing counted.
  EXPECT_EQ(g.back().Code, "x.dup");
  EXPECT_TRUE(g.back().Muted);
  EXPECT_EQ(g.back().Count, 0);
  EXPECT_EQ(g.back().Severity, diag::Info);
  EXPECT_EQ(g.back().Sample.Title, "on 3");
  EXPECT_EQ(fx.groups(), (std::vector<std::pair<std::string, int>>{
                             {"y.session", 1}, {"z.names", 1}, {"websocket", 1}, {"x.dup", 0}}));
  EXPECT_FALSE(m.HasFlowIssues(3));
  EXPECT_EQ(m.MaxSeverity(3), diag::Info);
  EXPECT_EQ(codes(m.FlowIssues(7)), (std::vector<std::string>{"z.names"}));
  EXPECT_EQ(m.ErrorCount(), 0);
  EXPECT_EQ(m.WarnCount(), 2);
  EXPECT_EQ(m.SessionMaxSeverity("s1"), diag::Warning);
  ASSERT_EQ(m.Hosts().size(), 2u);
  EXPECT_EQ(m.Hosts()[0].Host, "a.example");
  EXPECT_EQ(m.Hosts()[0].Severity, diag::Warning);

  // A code never seen becomes muted, and changes nothing shown.
  m.ToggleMuted("never.seen");
  EXPECT_EQ(m.IssueGroups().size(), 4u);

  m.ToggleMuted("x.dup");
  EXPECT_EQ(m.IssueGroups(), before);
  EXPECT_EQ(m.Hosts(), hostsBefore);
  EXPECT_EQ(m.ErrorCount(), 1);
  EXPECT_EQ(m.MaxSeverity(3), diag::Error);

  // Muting lasts across snapshots.
  m.ToggleMuted("websocket");
  m.ApplySnapshot(std::vector<FlowPtr>{flow(9, "wss://chat.example/", 101, "", "wss")},
                  std::vector<Issue>{{.Code = "websocket", .FlowID = 9}}, {});
  EXPECT_FALSE(m.HasFlowIssues(9));
  EXPECT_TRUE(m.IssueGroups()[0].Muted);
}

TEST(Model, HostSummaries) {
  Model m("x");
  m.ApplySnapshot(
      std::vector<FlowPtr>{
          flow(1, "https://Example.com/a", 404),
          flow(2, "https://example.COM/b", 0, "connection refused"),
          flow(3, "https://example.com:8443/", 399),
          flow(4, "wss://chat.example/", 101, "", "wss"),
          flow(5, "https://example.com/c", 200),
          flow(6, "https://b.example/", 500),
          flow(7, "", 500),  // no URL: not a host
      },
      std::vector<Issue>{{.Code = "slow", .Severity = diag::Warning, .FlowID = 5},
                         {.Code = "websocket", .FlowID = 4}},
      {});
  EXPECT_EQ(m.Hosts(), (std::vector<HostSummary>{
                           {.Host = "example.com", .Flows = 3, .Errors = 2, .Severity = diag::Warning, .Issues = true},
                           {.Host = "b.example", .Flows = 1, .Errors = 1},
                           {.Host = "chat.example", .Flows = 1, .Errors = 0, .Severity = diag::Info, .Issues = true},
                           {.Host = "example.com:8443", .Flows = 1, .Errors = 0},
                       }));
  EXPECT_EQ(m.HostCount(), 4);
  m.SetFilter("b.example");  // the filter does not apply
  EXPECT_EQ(m.Hosts().size(), 4u);
}

// The status line's one rule, on a clock of the test's own, over the
// snapshots of a real store: a message stays its hold whatever the store
// does; a change of the store then takes it, at once after the hold, or as
// the hold ends when it came during it. A snapshot of the same content is
// no change. A new message starts afresh, and forgetting is at once.
TEST(Model, AMessageStaysItsHoldThenGoesWithTheStoresChange) {
  using namespace std::chrono_literals;
  auto t = std::chrono::steady_clock::time_point{} + 1h;
  Model m("x");
  m.SetClock([&t] { return t; });
  store::Store st(10);
  auto apply = [&] {
    store::SnapshotData snap = st.Snapshot();
    m.ApplySnapshot(snap.Flows, snap.Issues, snap.Sessions);
  };
  apply();

  m.SetStatusMsg("nothing to save: no flows captured");
  EXPECT_EQ(m.StatusExpiresIn(), std::nullopt);
  t += 1s;
  st.Add(Flow(*flow(1, "https://a.example/1")));
  apply();
  EXPECT_EQ(m.StatusMsg(), "nothing to save: no flows captured");
  EXPECT_EQ(m.StatusExpiresIn(), 4s);
  t += 3999ms;
  EXPECT_EQ(m.StatusMsg(), "nothing to save: no flows captured");
  t += 1ms;
  EXPECT_EQ(m.StatusMsg(), "");
  EXPECT_EQ(m.StatusExpiresIn(), std::nullopt);

  const std::string copied = "copied #1 as a curl command (with its cookies and credentials)";
  m.SetStatusMsg(copied);
  t += 1min;
  apply();
  EXPECT_EQ(m.StatusMsg(), copied);
  EXPECT_EQ(m.StatusExpiresIn(), std::nullopt);
  st.Add(Flow(*flow(2, "https://a.example/2")));
  apply();
  EXPECT_EQ(m.StatusMsg(), "");

  m.SetStatusMsg("sent \u2192 200 in 10ms");
  st.Add(Flow(*flow(3, "https://a.example/3")));
  apply();
  t += 4s;
  m.SetStatusMsg("select a flow to replay");
  t += 4s;
  EXPECT_EQ(m.StatusMsg(), "select a flow to replay");
  EXPECT_EQ(m.StatusExpiresIn(), std::nullopt);
  m.ForgetStatusMsg();
  EXPECT_EQ(m.StatusMsg(), "");
  EXPECT_EQ(m.StatusExpiresIn(), std::nullopt);
}

TEST(Model, SessionsFlowsAndViewState) {
  Model m("x");
  auto big = flow(2, "https://a.example/");
  auto withBodies = std::make_shared<Flow>(*big);
  withBodies->Req.Body = "abc";
  withBodies->Resp.Body = std::string(10, 'x');
  withBodies->Resp.BodyTruncated = true;  // what was kept counts
  std::vector<FlowPtr> flows = {flow(1, "https://a.example/"), withBodies, flow(3, "https://b.example/"),
                                flow(4, "https://c.example/")};
  m.SetSelected(3);
  m.SetStatusMsg("opened capture.har");
  m.ApplySnapshot(flows, {},
                  std::vector<SessionInfo>{{.ID = "s1", .Flows = {1, 2}}, {.ID = "s2", .Flows = {2, 3}}});
  // A message stays its hold, whatever the store does.
  EXPECT_EQ(m.StatusMsg(), "opened capture.har");
  EXPECT_EQ(m.Bytes(), 13);
  EXPECT_EQ(m.FlowCount(), 4);
  EXPECT_EQ(m.Flow(2), withBodies);
  EXPECT_EQ(m.SessionCount(), 2);
  EXPECT_EQ(m.Sessions()[1].ID, "s2");
  // A flow listed by two sessions belongs to the later one.
  EXPECT_EQ(m.SessionOf(2), "s2");
  EXPECT_EQ(m.SessionOf(4), "");
  EXPECT_EQ(ids(m.SessionFlows("s1")), (std::vector<int64_t>{1}));
  EXPECT_EQ(ids(m.SessionFlows("s2")), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(ids(m.SessionFlows("")), (std::vector<int64_t>{4}));

  // Without a filter or sort the lists are the snapshot's own.
  EXPECT_TRUE(m.VisibleFlows().sameAs(m.ListFlows()));
  EXPECT_EQ(m.VisibleFlows()[1], withBodies);
  EXPECT_EQ(m.VisibleIndex(3), 2);
  m.SetFilter("b.example");
  EXPECT_EQ(m.VisibleIndex(3), 0);
  EXPECT_EQ(m.VisibleIndex(1), -1);
  EXPECT_EQ(m.Filter(), "b.example");

  // View state outlives the flows it names.
  m.ApplySnapshot(std::vector<FlowPtr>{flows[0]}, {}, {});
  EXPECT_EQ(m.Selected(), 3);
  EXPECT_EQ(m.Flow(3), nullptr);
  EXPECT_EQ(m.Filter(), "b.example");

  EXPECT_FALSE(m.Expanded("s1"));
  m.ToggleExpanded("s1");
  EXPECT_TRUE(m.Expanded("s1"));
  m.ToggleExpanded("s1");
  EXPECT_FALSE(m.Expanded("s1"));
  m.EnsureExpanded("s2");
  m.EnsureExpanded("s2");
  EXPECT_TRUE(m.Expanded("s2"));

  const int64_t marks[] = {5, 6};
  m.SetHighlight(marks);
  EXPECT_TRUE(m.Highlighted(5));
  const int64_t other[] = {7};
  m.SetHighlight(other);
  EXPECT_FALSE(m.Highlighted(5));
  EXPECT_TRUE(m.Highlighted(7));
  m.ClearHighlight();
  EXPECT_FALSE(m.Highlighted(7));
  m.SetGrouped(true);
  EXPECT_TRUE(m.Grouped());
}

// What the model derives from a record follows the record: a new record
// under an old number, the same record twice, and hosts long gone.
TEST(Model, DerivedTextsFollowTheRecords) {
  Model m("x");
  FlowPtr a = flow(1, "https://a.example/");
  m.ApplySnapshot(std::vector<FlowPtr>{a}, {}, {});
  m.ApplySnapshot(std::vector<FlowPtr>{flow(1, "https://B.example/x")}, {}, {});
  m.SetFilter("host:b");
  EXPECT_EQ(m.VisibleFlows().size(), 1u);
  EXPECT_EQ(m.Hosts(), (std::vector<HostSummary>{{.Host = "b.example", .Flows = 1}}));
  m.SetFilter("");
  m.ApplySnapshot(std::vector<FlowPtr>{a, a}, {}, {});
  EXPECT_EQ(m.Hosts(), (std::vector<HostSummary>{{.Host = "a.example", .Flows = 2}}));
  for (int i = 0; i < 600; ++i) {
    m.ApplySnapshot(std::vector<FlowPtr>{flow(i, "https://h" + std::to_string(i) + ".example/"), a}, {}, {});
  }
  EXPECT_EQ(m.HostCount(), 2);
  EXPECT_EQ(m.Hosts(), (std::vector<HostSummary>{{.Host = "a.example", .Flows = 1}, {.Host = "h599.example", .Flows = 1}}));
  m.CycleSort(SortResource);
  EXPECT_EQ(m.ListFlows()[1]->ID, 599);
}

// A session's flows come in store order, whatever the order of its
// numbers, without numbers the snapshot no longer holds, and every flow
// that carries one of its numbers.
TEST(Model, SessionFlowsInStoreOrder) {
  Model m("x");
  std::vector<FlowPtr> flows = {flow(1, "https://a.example/"), flow(3, "https://b.example/"),
                                flow(4, "https://c.example/")};
  m.ApplySnapshot(flows, {}, std::vector<SessionInfo>{{.ID = "s1", .Flows = {4, 9, 1, 4}}, {.ID = "s2", .Flows = {3}}});
  EXPECT_EQ(ids(m.SessionFlows("s1")), (std::vector<int64_t>{1, 4}));
  EXPECT_EQ(ids(m.SessionFlows("s3")), (std::vector<int64_t>{}));
  flows.push_back(flow(1, "https://d.example/"));
  m.ApplySnapshot(flows, {}, std::vector<SessionInfo>{{.ID = "s1", .Flows = {1}}});
  std::vector<FlowPtr> got = m.SessionFlows("s1");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], flows[0]);
  EXPECT_EQ(got[1], flows[3]);
}

// Every answer that depends on the flows, for comparing two models.
struct flowAnswers {
  int count;
  int64_t bytes;
  int hostCount;
  std::vector<HostSummary> hosts;
  std::vector<int64_t> listed, sortedByHost, filtered, sessionless;
  std::vector<const Flow*> byID;
  std::vector<int> places;

  bool operator==(const flowAnswers&) const = default;
};

flowAnswers answers(Model& m, int64_t maxID) {
  flowAnswers a{.count = m.FlowCount(), .bytes = m.Bytes(), .hostCount = m.HostCount(), .hosts = m.Hosts()};
  a.listed = ids(m.ListFlows());
  EXPECT_EQ(m.ListIDs(), a.listed);
  m.CycleSort(SortResource);
  a.sortedByHost = ids(m.ListFlows());
  EXPECT_EQ(m.ListIDs(), a.sortedByHost);
  m.CycleSort(SortResource);
  m.CycleSort(SortResource);
  m.SetFilter("host:h1");
  a.filtered = ids(m.ListFlows());
  m.SetFilter("");
  a.sessionless = ids(m.SessionFlows(""));
  for (int64_t id = 0; id <= maxID; ++id) {
    a.byID.push_back(m.Flow(id).get());
    a.places.push_back(m.VisibleIndex(id));
  }
  return a;
}

// A capture's snapshots drop the oldest flows and add new ones; the model
// that follows them one after the other answers exactly as one that is
// handed the last list alone, also where a snapshot is no such change.
TEST(Model, ACaptureThatMovesOnReadsAsTheSameListTakenWhole) {
  int64_t next = 1;
  auto fresh = [&] {
    const int64_t id = next++;
    FlowBuilder b(id);
    b.scheme("https").method("GET").status(id % 7 ? 200 : 503).url("https://h" + std::to_string(id % 5) + ".test/p");
    b.reqBody(std::string(static_cast<size_t>(id % 4), 'x'));
    return b.ptr();
  };
  struct step {
    const char* what;
    size_t drop;  // oldest flows left out
    int add;      // new flows after the kept ones
    std::function<void(std::vector<FlowPtr>&)> edit = {};  // then applied to the list
  };
  Model followed("x");
  const step steps[] = {
      {"first list", 0, 6},
      {"added only", 0, 3},
      {"dropped only", 2, 0},
      {"dropped and added", 3, 4},
      {"nothing changed", 0, 0},
      {"a new flow takes a kept number", 1, 1, [](std::vector<FlowPtr>& l) { l.push_back(flow(l[0]->ID, "https://n.test/")); }},
      {"a new flow takes a dropped number", 0, 0,
       [](std::vector<FlowPtr>& l) {
         const int64_t gone = l[0]->ID;
         l.erase(l.begin());
         l.push_back(flow(gone, "https://h1.test/again"));
       }},
      {"a flow from the middle leaves", 0, 0, [](std::vector<FlowPtr>& l) { l.erase(l.begin() + 2); }},
      {"a record held twice", 1, 1, [](std::vector<FlowPtr>& l) { l.push_back(l.back()); }},
      {"back to single records", 2, 2, [](std::vector<FlowPtr>& l) { l.erase(l.end() - 3); }},
      {"all dropped, new ones", 100, 5},
      {"many hosts come and go, one change each", 0, 0,
       [&](std::vector<FlowPtr>& l) {
         for (int i = 0; i < 700; ++i) {
           l.erase(l.begin());
           l.push_back(flow(next++, "https://x" + std::to_string(i) + ".test/"));
           followed.ApplySnapshot(l, {}, {});
         }
       }},
      {"empty", 1000, 0},
      {"again from empty", 0, 4},
  };
  std::vector<FlowPtr> list;
  for (const step& s : steps) {
    list.erase(list.begin(), list.begin() + static_cast<ptrdiff_t>(std::min(s.drop, list.size())));
    for (int i = 0; i < s.add; ++i) list.push_back(fresh());
    if (s.edit) s.edit(list);
    followed.ApplySnapshot(list, {}, {});
    Model whole("x");
    whole.ApplySnapshot(list, {}, {});
    EXPECT_EQ(answers(followed, next), answers(whole, next)) << s.what;
  }
}

// A recorded login through the real store and rules: the rules' issues, the
// sessions and the hosts reach the panels' queries.
TEST(Model, SnapshotOfARealStore) {
  rules::RegisterAll();
  auto flows = har::Import("fixtures/har/chromium-login.har");
  ASSERT_OK(flows);
  store::Store st(5000);
  for (Flow& f : *flows) st.Add(std::move(f));
  store::SnapshotData snap = st.Snapshot();
  const size_t issueCount = snap.Issues.size();
  int errors = 0;
  for (const Issue& i : snap.Issues) errors += i.Severity == diag::Error;
  Model m("127.0.0.1:8080");
  m.ApplySnapshot(std::move(snap.Flows), std::move(snap.Issues), st.SnapshotSessions());

  EXPECT_EQ(m.FlowCount(), 40);
  EXPECT_EQ(m.Hosts(), (std::vector<HostSummary>{
                           {"app.pelwin.test:40043", 16, 1, diag::Error, true},
                           {"sso.pelwin.test:40043", 11, 0, diag::Warning, true},
                           {"swym.pelwin.test:40043", 11, 0, diag::Info, false},
                           {"app.pelwin.test:37221", 1, 0, diag::Info, false},
                           {"app.pelwin.test:38817", 1, 0, diag::Info, false},
                       }));
  std::vector<IssueGroup> groups = m.IssueGroups();
  size_t counted = 0;
  for (const IssueGroup& g : groups) counted += g.Count;
  EXPECT_EQ(counted, issueCount);
  EXPECT_EQ(m.ErrorCount(), errors);
  ASSERT_GE(groups.size(), 3u);
  EXPECT_EQ(groups[0].Code, "cas.ticket-validation-failed");
  EXPECT_EQ(groups[0].Count, 9);
  EXPECT_EQ(groups[0].Sample.SessionID, "s1");
  EXPECT_EQ(m.SessionMaxSeverity("s1"), diag::Error);
  // The login bounce is a session finding that names its flow.
  std::vector<std::string> first = codes(m.FlowIssues(1));
  EXPECT_NE(std::find(first.begin(), first.end(), "cas.login-bounce"), first.end());

  const int warnings = m.WarnCount();
  m.ToggleMuted("cookie.jar-mismatch");
  EXPECT_EQ(m.WarnCount(), warnings - 13);
  EXPECT_EQ(m.IssueGroups().back().Code, "cookie.jar-mismatch");
}

}  // namespace
}  // namespace pelwin::ui

namespace pelwin::ui {
namespace model_test {

// A record that leaves the snapshots is let go of after the next one (on a
// thread of the model's own, not the GUI thread), and the records the
// window still holds are not; a model that goes takes every hold with it.
TEST(Model, RecordsThatLeaveAreFreedAndTheRestKept) {
  std::weak_ptr<const Flow> left, kept, last;
  {
    Model m("127.0.0.1:8080");
    {
      FlowPtr a = flow(1, "https://a.test/"), b = flow(2, "https://b.test/");
      left = a;
      kept = b;
      m.ApplySnapshot(std::vector<FlowPtr>{a, b}, {}, {});
      m.ApplySnapshot(std::vector<FlowPtr>{b}, {}, {});
    }
    for (int i = 0; i < 5000 && !left.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(left.expired());
    ASSERT_FALSE(kept.expired());
    EXPECT_EQ(m.Flow(2)->ID, 2);
    EXPECT_EQ(m.Flow(1), nullptr);

    FlowPtr c = flow(3, "https://c.test/");
    last = c;
    m.ApplySnapshot(std::vector<FlowPtr>{c}, {}, {});
  }
  EXPECT_TRUE(kept.expired());
  EXPECT_TRUE(last.expired());
}

}  // namespace
}  // namespace pelwin::ui
