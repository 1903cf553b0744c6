#include "ui/model/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/flow.h"
#include "ui/model/model.h"

namespace pelwin::ui {
namespace filter_test {

using capture::Flow;
using namespace std::chrono_literals;

struct Spec {
  int64_t id;
  std::string method, url;
  int status = 200;
  std::string contentType = "", error = "", scheme = "https";
  base::Duration dur = 0ms;
};

FlowPtr make(const Spec& s) {
  FlowBuilder b(s.id);
  b.scheme(s.scheme).method(s.method).target(s.url).status(s.status).error(s.error).duration(s.dur);
  if (!s.contentType.empty()) b.respHeader("Content-Type", s.contentType);
  return b.ptr();
}

std::vector<int64_t> ids(const FlowList& l) {
  std::vector<int64_t> out;
  for (const FlowPtr& f : l) out.push_back(f->ID);
  return out;
}

std::vector<FlowPtr> filterFlows() {
  std::vector<FlowPtr> flows = {
      make({1, "GET", "https://www.Example.com/a/b?x=1", 200, "text/html; charset=UTF-8"}),
      make({2, "POST", "https://api.example.com:8443/login", 302}),
      make({3, "GET", "wss://ws.example.com/socket", 101, "", "", "wss"}),
      make({4, "GET", "http://static.cdn.net/app-v2.js", 0, "", "dial tcp: connection refused", "http"}),
      make({5, "DELETE", "https://API.example.com/items/7", 404, "application/json"}),
      make({6, "GET", "https://h/50%off", 500}),  // kept as written: no URL
  };
  auto ctx = std::make_shared<Flow>(*flows[1]);
  ctx->Req.Header.add("SecurityContext", "Admin.Acme.Space1");
  flows[1] = ctx;
  return flows;
}

TEST(Filter, TableOfTexts) {
  Model m("127.0.0.1:8080");
  m.ApplySnapshot(filterFlows(), {}, {});
  using Ids = std::vector<int64_t>;
  const Ids all = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* text;
    Ids want;
  } cases[] = {
      {"", all},
      {" \t ", all},
      // URL words, lower-cased on both sides
      {"example", {1, 2, 3, 5}},
      {"EXAMPLE.com/A", {1}},
      {"-example", {4, 6}},
      {"-", {4}},           // a lone hyphen is a word
      {"--v2", {1, 2, 3, 5, 6}},  // the negated word "-v2"
      // hosts
      {"host:api", {2, 5}},
      {"host:*.example.com", {1, 2, 3, 5}},
      {"host:=api.example.com", {5}},  // the port makes flow 2's host another
      {"HOST:=Api.Example.Com:8443", {2}},
      {"host:=", {}},
      {"host:", {1, 2, 3, 4, 5}},
      // status
      {"status:302", {2}},
      {"status:+302", {2}},
      {"status:>=400", {5, 6}},
      {"status:<200", {3, 4}},
      {"status:<=101", {3, 4}},
      {"status:>404", {6}},
      {"status:=302", {}},
      {"-status:=302", all},
      {"status:", {}},
      {"status:>=", {}},
      {"-status:abc", all},
      {"status:>=400 -host:=API.EXAMPLE.COM", {6}},
      // method, content type, context
      {"method:ws", {3}},
      {"method:get", {1, 4, 6}},
      {"METHOD:Post", {2}},
      {"ct:json", {5}},
      {"ct:TEXT/HTML", {1}},
      {"ct:", all},
      {"ctx:acme", {2}},
      {"-ctx:acme", {1, 3, 4, 5, 6}},
      {"ctx:", all},
      // several words must all hold
      {"  api\t method:post ", {2}},
      {"host:example -status:302 ct:json", {5}},
  };
  for (const Case& c : cases) {
    m.SetFilter(c.text);
    EXPECT_EQ(ids(m.VisibleFlows()), c.want) << '"' << c.text << '"';
    for (const FlowPtr& f : filterFlows()) {
      bool in = std::find(c.want.begin(), c.want.end(), f->ID) != c.want.end();
      EXPECT_EQ(matchesFilter(*f, c.text), in) << '"' << c.text << "\" flow " << f->ID;
    }
  }
}

// The texts a filter reads are made for the flows that arrive while it is
// set, and for those that came before once it is set again.
TEST(Filter, FlowsThatArriveMatchWhateverTheFilterWasThen) {
  Model m("127.0.0.1:8080");
  std::vector<FlowPtr> flows = filterFlows();
  std::vector<FlowPtr> some(flows.begin(), flows.begin() + 2);
  m.ApplySnapshot(some, {}, {});
  m.SetFilter("ctx:acme");
  EXPECT_EQ(ids(m.VisibleFlows()), (std::vector<int64_t>{2}));
  some.push_back(flows[2]);
  some.push_back(flows[3]);
  m.ApplySnapshot(some, {}, {});
  m.SetFilter("");
  some.push_back(flows[4]);
  m.ApplySnapshot(some, {}, {});
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::vector<int64_t>>>{
           {"ct:json", {5}}, {"app-v2", {4}}, {"ctx:acme", {2}}, {"host:api", {2, 5}}}) {
    m.SetFilter(text);
    EXPECT_EQ(ids(m.VisibleFlows()), want) << text;
  }
  // An order by resource reads the texts too.
  m.SetFilter("");
  some.push_back(flows[5]);
  m.ApplySnapshot(some, {}, {});
  m.CycleSort(SortResource);
  Model sortedFirst("127.0.0.1:8080");
  sortedFirst.CycleSort(SortResource);
  sortedFirst.ApplySnapshot(some, {}, {});
  EXPECT_EQ(ids(m.ListFlows()), ids(sortedFirst.ListFlows()));
  EXPECT_NE(ids(m.ListFlows()), ids(FlowList(some)));
}

TEST(Filter, ParsesWordsIntoTokens) {
  EXPECT_EQ(parseFilter("-Status:>=4x0 status:<=-7 host:*.EX*.org ctx:A.b Ct: -method:GET -"),
            (std::vector<filterToken>{
                {.kind = filterNone, .neg = true},
                {.kind = filterStatus, .status = -7, .op = "<="},
                {.kind = filterHost, .val = ".ex.org"},
                {.kind = filterContext, .val = "a.b"},
                {.kind = filterContentType},
                {.kind = filterMethod, .val = "get", .neg = true},
                {.kind = filterURL, .val = "-"},
            }));
  EXPECT_TRUE(parseFilter("").empty());
}

TEST(Filter, SharedViewsOfAFlow) {
  FlowPtr ws = make({1, "GET", "ws://h.example:81/chat?room=1", 101, "", "", "ws"});
  FlowPtr plain = make({2, "get", "https://Shop.example", 200});
  FlowPtr raw = make({3, "GET", "https://h/50%off"});
  EXPECT_EQ(displayMethod(*ws), "WS");
  EXPECT_EQ(displayMethod(*plain), "get");
  EXPECT_EQ(hostOf(*ws), "h.example:81");
  EXPECT_EQ(hostOf(*plain), "Shop.example");
  EXPECT_EQ(hostOf(*raw), "");
  EXPECT_EQ(resourceOf(*ws), "/chat?room=1");
  EXPECT_EQ(resourceOf(*plain), "/");
  EXPECT_EQ(resourceOf(*raw), "");
}

// Five flows with ties in every column; each column's order both ways, ties
// in store order.
TEST(Sort, EveryColumnBothDirections) {
  Model m("127.0.0.1:8080");
  m.ApplySnapshot(
      std::vector<FlowPtr>{
          make({1, "GET", "https://b.example/x", 200, "", "", "https", 30ms}),
          make({2, "POST", "https://A.example/y", 404, "", "", "https", 10ms}),
          make({3, "GET", "ws://b.example/x", 101, "", "", "ws", 30ms}),
          make({4, "GET", "https://b.example/a", 0, "", "connection reset", "https", 5ms}),
          make({5, "get", "https://a.example/y", 200, "", "", "https", 10ms}),
      },
      std::vector<Issue>{
          {.Code = "e", .Severity = diag::Error, .FlowID = 4},
          {.Code = "w", .Severity = diag::Warning, .FlowID = 1},
          {.Code = "websocket", .Severity = diag::Info, .FlowID = 3},
      },
      {});
  using Ids = std::vector<int64_t>;
  struct Case {
    SortCol col;
    Ids natural, reverse;
  } cases[] = {
      {SortSeverity, {4, 1, 3, 2, 5}, {2, 5, 3, 1, 4}},
      {SortMethod, {1, 4, 2, 3, 5}, {5, 3, 2, 1, 4}},
      {SortStatus, {4, 3, 1, 5, 2}, {2, 1, 5, 3, 4}},
      {SortResource, {2, 5, 4, 1, 3}, {1, 3, 4, 2, 5}},
      {SortTime, {1, 3, 2, 5, 4}, {4, 2, 5, 1, 3}},
  };
  for (const Case& c : cases) {
    m.CycleSort(c.col);
    EXPECT_EQ(m.Sort(), std::make_pair(c.col, naturalDesc(c.col)));
    EXPECT_EQ(ids(m.ListFlows()), c.natural) << "column " << c.col;
    m.CycleSort(c.col);
    EXPECT_EQ(ids(m.ListFlows()), c.reverse) << "column " << c.col << " reversed";
    m.CycleSort(c.col);
    EXPECT_EQ(m.Sort(), std::make_pair(SortNone, false));
    EXPECT_EQ(ids(m.ListFlows()), (Ids{1, 2, 3, 4, 5}));
  }
  // The filter applies before the sort.
  m.SetFilter("b.example");
  m.CycleSort(SortTime);
  EXPECT_EQ(ids(m.ListFlows()), (Ids{1, 3, 4}));
  // A column's comparison on its own, ascending.
  EXPECT_LT(m.sortCmp(*m.Flow(4), *m.Flow(1)), 0);
  EXPECT_EQ(m.sortCmp(*m.Flow(1), *m.Flow(3)), 0);
}

TEST(Sort, CycleAndNaturalDirections) {
  Model m("x");
  EXPECT_EQ(m.Sort(), std::make_pair(SortNone, false));
  for (SortCol c : {SortSeverity, SortTime}) EXPECT_TRUE(naturalDesc(c));
  for (SortCol c : {SortNone, SortMethod, SortStatus, SortResource}) EXPECT_FALSE(naturalDesc(c));
  m.CycleSort(SortMethod);
  m.CycleSort(SortMethod);
  EXPECT_EQ(m.Sort(), std::make_pair(SortMethod, true));
  m.CycleSort(SortSeverity);  // another column starts in its own natural direction
  EXPECT_EQ(m.Sort(), std::make_pair(SortSeverity, true));
  m.CycleSort(SortSeverity);
  EXPECT_EQ(m.Sort(), std::make_pair(SortSeverity, false));
  m.CycleSort(SortNone);
  EXPECT_EQ(m.Sort(), std::make_pair(SortNone, false));
  m.CycleSort(SortNone);
  EXPECT_EQ(m.Sort(), std::make_pair(SortNone, false));
}

}  // namespace
}  // namespace pelwin::ui
