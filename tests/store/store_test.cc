#include "store/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/flow.h"

namespace pelwin::store {
namespace store_test {

using capture::Flow;
using diag::Issue;
using namespace std::chrono_literals;

// Rules that make the store's bookkeeping visible: one issue per flow, one
// session issue naming every flow of the session, a session count, and two
// equal-keyed issues of which the later must survive.
const diag::RuleSet& testRules() {
  static const diag::RuleSet rules = [] {
    diag::RuleSet r;
    r.Register([](const Flow& f, const session::Session&) {
      Issue i{.Code = "test.flow", .Severity = diag::Warning, .Detail = diag::urlString(f.Req.URL), .FlowID = f.ID};
      return std::vector<Issue>{i};
    });
    r.RegisterSession([](const session::Session& s) {
      std::vector<Issue> out;
      for (const FlowPtr& f : s.Flows) {
        out.push_back(Issue{.Code = "test.names", .Severity = diag::Info, .FlowID = f->ID, .SessionID = s.ID,
                            .Key = std::to_string(f->ID)});
      }
      out.push_back(Issue{.Code = "test.count", .Severity = diag::Error,
                          .Detail = std::to_string(s.Flows.size()), .SessionID = s.ID});
      out.push_back(Issue{.Code = "test.dup", .Detail = "first", .SessionID = s.ID, .Key = "k"});
      out.push_back(Issue{.Code = "test.dup", .Detail = "second", .SessionID = s.ID, .Key = "k"});
      return out;
    });
    // What the jar expected each flow to send, as "name=value" words.
    r.RegisterSession([](const session::Session& s) {
      std::vector<Issue> out;
      for (const FlowPtr& f : s.Flows) {
        std::string words;
        for (const auto& c : s.ExpectedCookies(*f)) words += (words.empty() ? "" : " ") + c.name + "=" + c.value;
        out.push_back(Issue{.Code = "test.expected", .Detail = words, .FlowID = f->ID, .SessionID = s.ID,
                            .Key = std::to_string(f->ID)});
      }
      return out;
    });
    return r;
  }();
  return rules;
}

std::shared_ptr<Flow> flow(int64_t id, std::string client = "10.0.0.1", std::string url = "https://example.org/") {
  FlowBuilder b(id);
  b.client(std::move(client)).method("GET").status(200);
  if (!url.empty()) b.url("https://example.org/" + std::to_string(id));
  return b.ptr();
}

std::vector<int64_t> ids(const SnapshotData& snap) {
  std::vector<int64_t> out;
  for (const auto& f : snap.Flows) out.push_back(f->ID);
  return out;
}

int count(const SnapshotData& snap, std::string_view code, int64_t flowID = -1, std::string_view session = "*") {
  int n = 0;
  for (const Issue& i : snap.Issues) {
    if (i.Code == code && (flowID < 0 || i.FlowID == flowID) && (session == "*" || i.SessionID == session)) ++n;
  }
  return n;
}

// The stores run the rules above, so this program registers none for the
// whole process.
class StoreTest : public ::testing::Test {};

TEST_F(StoreTest, EvictsOldestAndItsFlowIssues) {
  Store st(testRules(), 3);
  for (int64_t id : {1, 2, 3, 4}) st.Add(flow(id));
  SnapshotData snap = st.Snapshot();
  EXPECT_EQ(ids(snap), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ(count(snap, "test.flow", 1), 0);
  EXPECT_EQ(count(snap, "test.flow"), 3);
  // One client: the session survives and its issues are recomputed at once,
  // no longer naming the evicted flow.
  EXPECT_EQ(count(snap, "test.names", 1), 0);
  EXPECT_EQ(count(snap, "test.names"), 3);
  EXPECT_EQ(st.MaxID(), 4);
}

// A store runs the rules it was given and no others: a store beside it with
// the process-wide set (empty in this program) finds nothing in the same
// flows.
TEST_F(StoreTest, RunsTheRulesItWasGiven) {
  Store given(testRules(), 3), plain(3);
  for (Store* st : {&given, &plain}) {
    st->Add(flow(1));
    st->Add(flow(2));
  }
  SnapshotData a = given.Snapshot(), b = plain.Snapshot();
  EXPECT_EQ(count(a, "test.flow"), 2);
  EXPECT_EQ(count(a, "test.count"), 1);
  EXPECT_TRUE(b.Issues.empty());
  EXPECT_EQ(ids(a), ids(b));
}

TEST_F(StoreTest, EvictionAcrossTwoClients) {
  Store st(testRules(), 3);
  st.Add(flow(1, "10.0.0.2"));  // client B, s1
  st.Add(flow(2, "10.0.0.1"));  // client A, s2
  st.Add(flow(3, "10.0.0.3"));  // client C, s3
  st.Add(flow(4, "10.0.0.1"));  // evicts B's only flow: s1 disappears
  auto sessions = st.SnapshotSessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].ID, "s2");
  EXPECT_EQ(sessions[0].Flows, (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(sessions[1].ID, "s3");
  SnapshotData snap = st.Snapshot();
  EXPECT_EQ(count(snap, "test.flow", 1), 0);
  EXPECT_EQ(count(snap, "test.count", -1, "s1"), 0);
  EXPECT_EQ(count(snap, "test.names", -1, "s1"), 0);

  // A's flows now evict C's old flow 3 while C keeps flow 5: C's session
  // issues still name flow 3 until C gets a new flow.
  st.Add(flow(5, "10.0.0.3"));  // evicts 2 (A)
  st.Add(flow(6, "10.0.0.1"));  // evicts 3 (C, which survives through 5)
  snap = st.Snapshot();
  EXPECT_EQ(ids(snap), (std::vector<int64_t>{4, 5, 6}));
  EXPECT_EQ(count(snap, "test.flow", 3), 0);
  EXPECT_EQ(count(snap, "test.names", 3, "s3"), 1);  // stale until C's next flow
  st.Add(flow(7, "10.0.0.3"));  // evicts 4, reruns C's rules
  snap = st.Snapshot();
  EXPECT_EQ(count(snap, "test.names", 3, "s3"), 0);
  EXPECT_EQ(count(snap, "test.names", -1, "s3"), 2);

  // Capacity 1: the second client's flow empties the first session.
  Store one(testRules(), 1);
  one.Add(flow(1, "10.0.0.1"));
  one.Add(flow(2, "10.0.0.2"));
  sessions = one.SnapshotSessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].ID, "s2");
  snap = one.Snapshot();
  EXPECT_EQ(count(snap, "test.count", -1, "s1"), 0);
  EXPECT_EQ(count(snap, "test.count", -1, "s2"), 1);
}

TEST_F(StoreTest, RenumberingAndMaxID) {
  Store st(testRules(), 3);
  st.Add(flow(7));
  auto dup = flow(7);
  st.Add(dup);
  EXPECT_EQ(dup->ID, 8);  // collides with a held record: maxID + 1
  st.Add(flow(3));
  EXPECT_EQ(st.MaxID(), 8);
  st.Add(flow(9));  // evicts 7
  auto again = flow(7);
  st.Add(again);  // 7 is no longer held: kept
  EXPECT_EQ(again->ID, 7);
  EXPECT_EQ(ids(st.Snapshot()), (std::vector<int64_t>{3, 9, 7}));

  std::vector<int64_t> drop{9, 42};
  EXPECT_EQ(st.Remove(drop), 1);
  EXPECT_EQ(st.MaxID(), 9);  // kept across Remove
  st.Reanalyze();
  EXPECT_EQ(st.MaxID(), 7);  // the highest still held
  st.Clear();
  EXPECT_EQ(st.MaxID(), 0);
  EXPECT_TRUE(st.Snapshot().Flows.empty());
}

TEST_F(StoreTest, RenumberingNeverOverflows) {
  Store st(testRules(), 5);
  st.Add(flow(1));
  st.Add(flow(INT64_MAX));
  auto dup = flow(INT64_MAX);
  st.Add(dup);
  EXPECT_EQ(dup->ID, 2);  // the lowest free number
  EXPECT_EQ(st.MaxID(), INT64_MAX);
}

TEST_F(StoreTest, RemoveRebuildsAndNotifiesOnlyOnChange) {
  Store st(testRules(), 10);
  int calls = 0;
  st.OnChange([&] { ++calls; });
  st.Add(flow(5, "10.0.0.1"));
  st.Add(flow(6, "10.0.0.2"));
  calls = 0;
  std::vector<int64_t> some{5, 9, 5};
  EXPECT_EQ(st.Remove(some), 1);
  EXPECT_EQ(calls, 1);
  std::vector<int64_t> none{9};
  EXPECT_EQ(st.Remove(none), 0);
  EXPECT_EQ(calls, 1);
  // The session that was s2 is s1 after the rebuild.
  auto sessions = st.SnapshotSessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].ID, "s1");
  SnapshotData snap = st.Snapshot();
  EXPECT_EQ(count(snap, "test.count", -1, "s1"), 1);
  EXPECT_EQ(count(snap, "test.count", -1, "s2"), 0);
  EXPECT_EQ(count(snap, "test.flow", 6), 1);
  Store empty(testRules(), 3);
  int cleared = 0;
  empty.OnChange([&] { ++cleared; });
  empty.Clear();
  EXPECT_EQ(cleared, 1);
}

TEST_F(StoreTest, IssuesSortedAndLaterDuplicateWins) {
  Store st(testRules(), 10);
  st.Add(flow(2, "10.0.0.1"));
  st.Add(flow(1, "10.0.0.2"));
  SnapshotData snap = st.Snapshot();
  std::vector<std::string> got;
  for (const Issue& i : snap.Issues) got.push_back(fmt::format("{} {} {} {}", int(i.Severity), i.FlowID, i.Code, i.SessionID));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "2 0 test.count s1", "2 0 test.count s2",
                     "1 1 test.flow ", "1 2 test.flow ",
                     "0 0 test.dup s1", "0 0 test.dup s2",
                     "0 1 test.expected s2", "0 1 test.names s2",
                     "0 2 test.expected s1", "0 2 test.names s1"}));
  for (const Issue& i : snap.Issues) {
    if (i.Code == "test.dup") {
      EXPECT_EQ(i.Detail, "second");
    }
  }
}

TEST_F(StoreTest, OddRecordsAndReentrantListener) {
  Store st(testRules(), 5);
  SnapshotData seen;
  st.OnChange([&] { seen = st.Snapshot(); });  // a listener may read the store
  auto noURL = flow(1, "", "");
  st.Add(noURL);
  EXPECT_EQ(seen.Flows.size(), 1u);
  EXPECT_EQ(seen.Issues.front().Code, "test.count");
  auto emptyURL = std::make_shared<Flow>();  // no URL, no headers, number 0
  st.Add(emptyURL);
  st.Add(std::shared_ptr<Flow>());  // nothing to add
  auto sessions = st.SnapshotSessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].ID, "s1");
  EXPECT_TRUE(sessions[0].Clientless);
  EXPECT_TRUE(sessions[0].Hosts.empty());
  EXPECT_EQ(seen.Flows.size(), 2u);
  EXPECT_EQ(count(seen, "test.flow"), 2);
  bool found = false;
  for (const Issue& i : seen.Issues) found |= i.Code == "test.flow" && i.Detail == "(no url)";
  EXPECT_TRUE(found);
  st.Reanalyze();
  EXPECT_EQ(seen.Flows.size(), 2u);
}

TEST_F(StoreTest, ConcurrentWritersAndReader) {
  Store st(testRules(), 200);
  std::atomic<bool> done{false};
  std::atomic<int> notified{0}, removed{0};
  st.OnChange([&] { notified.fetch_add(1, std::memory_order_relaxed); });
  auto writer = [&](std::string client, int64_t base) {
    for (int64_t i = 0; i < 500; ++i) {
      st.Add(flow(base + i, client));
      if (i % 100 == 99) {
        std::vector<int64_t> drop{base + i - 1};
        removed += st.Remove(drop);
      }
    }
  };
  std::thread reader([&] {
    while (!done.load()) {
      SnapshotData snap = st.Snapshot();
      for (const auto& f : snap.Flows) ASSERT_GT(f->ID, 0);
      (void)st.SnapshotSessions();
      (void)st.MaxID();
    }
  });
  std::thread a(writer, "10.0.0.1", 1), b(writer, "10.0.0.2", 100001);
  a.join();
  b.join();
  done = true;
  reader.join();
  SnapshotData snap = st.Snapshot();
  EXPECT_LE(snap.Flows.size(), 200u);
  EXPECT_GE(snap.Flows.size(), 198u);
  EXPECT_EQ(notified.load(), 1000 + removed.load());
}


TEST_F(StoreTest, ReanalysisJudgesCookieExpiryAtRebuild) {
  base::Time now = base::Time::fromUnix(1'700'000'000, 0);  // 2023-11-14T22:13:20Z
  Store st(testRules(), 10, [&] { return now; });
  auto withCookies = [](int64_t id, std::vector<std::string> setCookies) {
    auto f = flow(id);
    for (auto& c : setCookies) f->Resp.Header.add("Set-Cookie", c);
    return f;
  };
  auto expected = [&](int64_t id) {
    for (const Issue& i : st.Snapshot().Issues) {
      if (i.Code == "test.expected" && i.FlowID == id) return i.Detail;
    }
    return std::string("(none)");
  };
  // Expires one minute after the capture; Max-Age of ten minutes.
  st.Add(withCookies(1, {"short=1; Path=/; Expires=Tue, 14 Nov 2023 22:14:20 GMT", "ttl=1; Path=/; Max-Age=600"}));
  st.Add(flow(2));
  EXPECT_EQ(expected(1), "");
  EXPECT_EQ(expected(2), "short=1 ttl=1");
  // An hour later the rebuilt jar refuses "short"; "ttl" counts again from
  // the moment the rebuild stores it.
  now = now.add(std::chrono::hours(1));
  st.Reanalyze();
  EXPECT_EQ(expected(2), "ttl=1");
}

}  // namespace
}  // namespace pelwin::store

namespace pelwin::store {
namespace store_test {

// Session rules run when issues are read, not at every add; whoever reads
// must see what running them at every add gives, evictions across clients
// included.
TEST_F(StoreTest, PutOffSessionRunsAreInvisible) {
  Store eager(testRules(), 7), lazy(testRules(), 7);
  const char* clients[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  for (int64_t id = 1; id <= 40; ++id) {
    std::string client = clients[(id * id + id / 3) % 3];
    eager.Add(flow(id, client));
    lazy.Add(flow(id, client));
    (void)eager.Snapshot();
    if (id % 9 == 0) {
      EXPECT_EQ(eager.Snapshot().Issues, lazy.Snapshot().Issues) << id;
    }
  }
  EXPECT_EQ(eager.Snapshot().Issues, lazy.Snapshot().Issues);
  EXPECT_EQ(eager.SnapshotSessions(), lazy.SnapshotSessions());
}

}  // namespace
}  // namespace pelwin::store

namespace pelwin::store {
namespace store_test {

std::vector<std::string> texts(const diag::IssueList& issues) {
  std::vector<std::string> out;
  for (const Issue& i : issues) {
    out.push_back(fmt::format("{} {} {} {} {}", i.Code, i.FlowID, i.SessionID, i.Key, i.Detail));
  }
  return out;
}

// Flows added together are one change: one notification, and the same
// store as adding them one by one. A snapshot is of one change, and later
// changes never touch what it holds.
TEST_F(StoreTest, BatchesAndSnapshotsOfOneChange) {
  Store one(testRules(), 5), many(testRules(), 5);
  int told = 0;
  many.OnChange([&] { ++told; });
  std::vector<std::shared_ptr<Flow>> batch;
  for (int64_t id = 1; id <= 8; ++id) {
    one.Add(flow(id, id % 3 == 0 ? "10.0.0.2" : "10.0.0.1"));
    batch.push_back(flow(id, id % 3 == 0 ? "10.0.0.2" : "10.0.0.1"));
  }
  batch.insert(batch.begin() + 4, nullptr);
  many.Add(batch);
  EXPECT_EQ(told, 1);
  many.Add(std::span<const std::shared_ptr<Flow>>());  // nothing to add: nobody is told
  EXPECT_EQ(told, 1);
  SnapshotData a = one.Snapshot(), b = many.Snapshot();
  EXPECT_EQ(ids(a), ids(b));
  EXPECT_EQ(texts(a.Issues), texts(b.Issues));
  EXPECT_EQ(a.Sessions, b.Sessions.vector());

  // Nothing changed: the same change and the same lists.
  SnapshotData again = many.Snapshot();
  EXPECT_EQ(again.Change, b.Change);
  EXPECT_EQ(&again.Issues.front(), &b.Issues.front());

  const std::vector<int64_t> heldFlows = ids(b);
  const std::vector<std::string> heldIssues = texts(b.Issues);
  const std::vector<SessionInfo> heldSessions = b.Sessions;
  // Plain copies: the held summaries share their lists with the store.
  auto sessionFlows = [](const SnapshotData& s) {
    std::vector<std::vector<int64_t>> out;
    for (const SessionInfo& info : s.Sessions) out.push_back(info.Flows.vector());
    return out;
  };
  const auto heldSessionFlows = sessionFlows(b);
  many.Add(flow(9, "10.0.0.2"));  // evicts flow 4, the oldest of 10.0.0.1's session
  EXPECT_EQ(sessionFlows(b), heldSessionFlows);
  std::vector<int64_t> drop{6};
  many.Remove(drop);
  SnapshotData later = many.Snapshot();
  EXPECT_GT(later.Change, b.Change);
  EXPECT_EQ(ids(later), (std::vector<int64_t>{5, 7, 8, 9}));
  // Each read gives flows, issues and sessions of the same change.
  std::vector<int64_t> inSessions;
  for (const SessionInfo& s : later.Sessions) inSessions.insert(inSessions.end(), s.Flows.begin(), s.Flows.end());
  std::sort(inSessions.begin(), inSessions.end());
  EXPECT_EQ(inSessions, ids(later));
  EXPECT_EQ(count(later, "test.flow"), 4);
  many.Clear();
  EXPECT_EQ(ids(b), heldFlows);
  EXPECT_EQ(texts(b.Issues), heldIssues);
  EXPECT_EQ(b.Sessions, heldSessions);
  EXPECT_EQ(sessionFlows(b), heldSessionFlows);
}

// Beyond the body budget the oldest flows leave as they do beyond the
// count, issues and sessions with them; the newest always stays.
TEST_F(StoreTest, BodyBudgetEvictsOldest) {
  auto sized = [](int64_t id, std::string client, size_t req, size_t resp) {
    auto f = flow(id, std::move(client));
    f->Req.Body.assign(req, 'q');
    f->Resp.Body.assign(resp, 'r');
    return f;
  };
  Store st(testRules(), 100, {}, 1000);
  st.Add(sized(1, "10.0.0.2", 100, 200));  // 300
  st.Add(sized(2, "10.0.0.1", 0, 400));    // 700
  st.Add(sized(3, "10.0.0.1", 300, 0));    // 1000: at the budget, nothing leaves
  EXPECT_EQ(ids(st.Snapshot()), (std::vector<int64_t>{1, 2, 3}));
  st.Add(sized(4, "10.0.0.1", 0, 450));    // 1450: 1 and 2 leave
  SnapshotData snap = st.Snapshot();
  EXPECT_EQ(ids(snap), (std::vector<int64_t>{3, 4}));
  EXPECT_EQ(count(snap, "test.flow", 1), 0);
  EXPECT_EQ(count(snap, "test.flow", 2), 0);
  ASSERT_EQ(snap.Sessions.size(), 1u);  // client 10.0.0.2 had only flow 1
  EXPECT_EQ(snap.Sessions[0].ID, "s2");
  EXPECT_EQ(snap.Sessions[0].Flows, (std::vector<int64_t>{3, 4}));
  st.Add(sized(5, "10.0.0.1", 5000, 0));   // larger than the whole budget
  EXPECT_EQ(ids(st.Snapshot()), (std::vector<int64_t>{5}));
  st.Add(sized(6, "10.0.0.1", 10, 0));
  EXPECT_EQ(ids(st.Snapshot()), (std::vector<int64_t>{6}));
  std::vector<int64_t> drop{6};
  st.Remove(drop);
  st.Add(sized(7, "10.0.0.1", 600, 0));
  st.Add(sized(8, "10.0.0.1", 400, 0));    // the budget counts from the rebuild
  EXPECT_EQ(ids(st.Snapshot()), (std::vector<int64_t>{7, 8}));
}

}  // namespace
}  // namespace pelwin::store
