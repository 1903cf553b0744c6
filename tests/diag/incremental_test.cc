// The session rules keep what they learnt of each session and extend it flow
// by flow; the store must file exactly what running every rule over the whole
// session at each add would file. A reference here runs them that way, over
// sessions kept beside the store's, through a long mixed capture with
// evictions from several clients.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "rules/rules.h"
#include "store/store.h"

namespace pelwin::diag {
namespace incremental_test {

using capture::Flow;
using capture::FlowPtr;

std::shared_ptr<Flow> randomFlow(std::mt19937& rng, int64_t id) {
  auto pick = [&](const std::vector<std::string>& xs) { return xs[rng() % xs.size()]; };
  auto f = std::make_shared<Flow>();
  f->ID = id;
  f->ClientIP = pick({"10.0.0.1", "10.0.0.1", "10.0.0.2", ""});
  f->ServerIP = pick({"192.0.2.1", "192.0.2.2", "", "192.0.2.1"});
  f->Req.Method = pick({"GET", "GET", "POST", "delete"});
  const std::string login =
      "https://passport.example.com/3dpassport/login?service=https%3A%2F%2Fspace.example.com%2F3dspace%2F";
  std::string url = pick({
      "https://shop.example/catalog/item?page=2",
      "https://shop.example/catalog/a/b",
      "http://shop.example:8080/x",
      "https://space.example.com/3dspace/",
      "https://space.example.com/3dspace/?ticket=ST-1-a",
      "https://space.example.com/3dspace/?ticket=ST-2-b",
      "https://swym.example.com/3dswym/",
      "https://swym.example.com/3dswym/?ticket=ST-9-z",
      login,
      "https://passport.example.com/3dpassport/login?service=x&gateway=true",
      "https://passport.example.com/3dpassport/saml/login",
      "https://space.example.com/resources/v1/docs",
      "https://space.example.com/resources/v1/docs?ctx=R.O.C",
      "",
  });
  if (!url.empty()) f->Req.URL = base::Url::parse(url).value();
  f->Resp.StatusCode = static_cast<int>(std::vector<int>{200, 200, 302, 302, 301, 404, 500, 0, 204}[rng() % 9]);
  if (f->Resp.StatusCode >= 300 && f->Resp.StatusCode < 400 && rng() % 5 != 0) {
    f->Resp.Header.add("Location", pick({
                                       login,
                                       login + "&gateway=true",
                                       "https://space.example.com/3dspace/?ticket=ST-1-a",
                                       "/catalog/item",
                                       "https://passport.example.com/3dpassport/login?service=https%3A%2F%2F"
                                       "space.example.com%3A443%2F3dspace%2F",
                                       "https://shop.example/catalog/item?page=2",
                                   }));
  }
  for (int i = static_cast<int>(rng() % 3); i > 0; --i) {
    f->Req.Header.add("Cookie", pick({"JSESSIONID=a; sid=1", "JSESSIONID=b", "sid=1; pref=x", "TGC=t",
                                      "ENO_CSRF_TOKEN=k", "bad cookie;"}));
  }
  for (int i = static_cast<int>(rng() % 3); i > 0; --i) {
    f->Resp.Header.add("Set-Cookie", pick({"sid=1; Path=/", "sid=2; Path=/catalog; Secure", "pref=x; SameSite=None",
                                           "d=1; Domain=other.example; Secure", "TGC=t; Path=/3dpassport",
                                           "ENO_CSRF_TOKEN=k; Path=/", "JSESSIONID=c; Path=/3dspace", "sid=3"}));
  }
  // The swym service never keeps its session: it goes round the login.
  if (url.starts_with("https://swym.example.com") && rng() % 5 != 0) {
    f->Resp = {};
    f->Resp.StatusCode = 302;
    f->Resp.Header.add("Location", "https://passport.example.com/3dpassport/login?service=https%3A%2F%2F"
                                   "swym.example.com%2F3dswym%2F");
  }
  if (rng() % 3 == 0) {
    f->Req.Header.add("SecurityContext", pick({"ctx%3A%3AR.O.C", "R.O.D", "R2.O.C", "preferred", "R.O"}));
  }
  return f;
}

// A finding as the store files it: later ones with the same key win.
using Filed = std::map<std::tuple<std::string, int64_t, std::string, std::string>, Issue>;

void fold(Filed& into, std::vector<Issue> issues, int64_t flowID = -1) {
  for (Issue& i : issues) {
    into.insert_or_assign(std::tuple(i.Code, flowID < 0 ? i.FlowID : flowID, i.SessionID, i.Key), std::move(i));
  }
}

// The store of one clientless and two live clients with room for `capacity`
// flows, read after every add, against the rules run whole at every add.
void checkAgainstWholeRuns(int capacity, unsigned seed, int flows, std::set<std::string>& seen) {
  rules::RegisterAll();
  std::mt19937 rng(seed);
  base::Time noon = base::Time::fromUnix(1700000000, 0);
  store::Store st(capacity, [&] { return noon; });
  session::Set set([&] { return noon; });
  std::deque<FlowPtr> held;
  std::map<int64_t, Filed> flowIssues;           // by flow
  std::map<std::string, Filed> sessionIssues;    // by session, as of its last add
  for (int64_t id = 1; id <= flows; ++id) {
    auto f = randomFlow(rng, id);
    st.Add(f);
    session::Session* s = set.Assign(f);
    held.push_back(f);
    if (held.size() > static_cast<size_t>(capacity)) {
      FlowPtr o = held.front();
      held.pop_front();
      flowIssues.erase(o->ID);
      if (auto gone = set.Remove(o)) sessionIssues.erase(gone->ID);
    }
    Filed own;
    fold(own, Run(*f, *s), f->ID);
    flowIssues[f->ID] = std::move(own);
    Filed session;
    fold(session, RunSession(*s));
    sessionIssues[s->ID] = std::move(session);

    Filed want;
    for (auto& [_, issues] : flowIssues) want.insert(issues.begin(), issues.end());
    for (auto& [_, issues] : sessionIssues) want.insert(issues.begin(), issues.end());
    store::SnapshotData snap = st.Snapshot();
    ASSERT_TRUE(std::equal(snap.Flows.begin(), snap.Flows.end(), held.begin(), held.end())) << "after flow " << id;
    // Worst first, then by flow, code, session and key.
    auto order = [](const Issue& i) { return std::tuple(-i.Severity, i.FlowID, i.Code, i.SessionID, i.Key); };
    ASSERT_TRUE(std::is_sorted(snap.Issues.begin(), snap.Issues.end(),
                               [&](const Issue& a, const Issue& b) { return order(a) < order(b); }))
        << "after flow " << id;
    Filed got;
    for (const Issue& i : snap.Issues) fold(got, {i});
    ASSERT_EQ(got.size(), want.size()) << "after flow " << id;
    for (const auto& [_, i] : got) seen.insert(i.Code);
    for (auto g = got.begin(), w = want.begin(); g != got.end(); ++g, ++w) {
      ASSERT_EQ(g->second, w->second) << "after flow " << id << ": " << g->second.Code << " " << g->second.Key;
    }
  }
}

TEST(IncrementalSessionRules, MatchWholeRunsThroughEvictions) {
  std::set<std::string> seen;
  for (auto [capacity, seed] : {std::pair{7, 1u}, {23, 2u}, {60, 3u}, {300, 4u}}) {
    SCOPED_TRACE(fmt::format("capacity {} seed {}", capacity, seed));
    checkAgainstWholeRuns(capacity, seed, 600, seen);
  }
  for (const char* code :
       {"affinity.flip", "cookie.jar-mismatch", "cookie.domain-mismatch", "cookie.samesite-none-insecure",
        "cookie.missing-secure", "cookie.shadow", "cookie.har-degraded", "redirect.loop", "cas.gateway-bounce",
        "cas.service-url-mismatch", "cas.no-tgt", "cas.ticket-replay", "cas.redirect-loop",
        "cas.ticket-validation-failed", "cas.login-bounce", "ctx.missing", "ctx.switch"}) {
    EXPECT_TRUE(seen.contains(code)) << code;
  }
}

}  // namespace
}  // namespace pelwin::diag
