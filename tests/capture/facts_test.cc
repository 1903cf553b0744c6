#include "capture/facts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/flow.h"
#include "support/flow.h"

namespace pelwin::capture {
namespace facts_test {

// Counts the facts alive, to tell that they go with their record.
std::atomic<int> alive{0};

// Facts of a record's own fields (never of its number, which a store may
// change).
struct Seen {
  std::string client;
  std::string method;
  Seen(std::string c, std::string m) : client(std::move(c)), method(std::move(m)) { ++alive; }
  Seen(const Seen& o) : client(o.client), method(o.method) { ++alive; }
  Seen& operator=(const Seen&) = default;
  ~Seen() { --alive; }
};

// Another kind of facts of the same records.
struct Length {
  size_t n = 0;
};

std::atomic<int> computed{0};

const Seen& seen(const FlowPtr& f) {
  return factsOf<Seen>(f, [](const Flow& r) {
    ++computed;
    return Seen{r.ClientIP, r.Req.Method};
  });
}

Flow made(int n, std::string method = "GET") {
  return FlowBuilder(0).client("10.0.0." + std::to_string(n)).method(std::move(method)).build();
}

FlowPtr record(int n, std::string method = "GET") { return std::make_shared<Flow>(made(n, std::move(method))); }

TEST(FlowFacts, OncePerRecordNotPerValue) {
  computed = 0;
  FlowPtr a = record(1);
  const Seen* first = &seen(a);
  EXPECT_EQ(&seen(a), first);
  FlowPtr alias = a;  // another owner of the same record
  EXPECT_EQ(&seen(alias), first);
  EXPECT_EQ(computed, 1);

  // An equal copy is another record, and so is one assigned over.
  auto copy = std::make_shared<Flow>(*a);
  EXPECT_EQ(*copy, *a);
  copy->Req.Method = "PUT";
  EXPECT_EQ(seen(copy).method, "PUT");
  EXPECT_EQ(computed, 2);
  *copy = made(3, "DELETE");
  EXPECT_EQ(seen(copy).client, "10.0.0.3");
  EXPECT_EQ(seen(copy).method, "DELETE");
  EXPECT_EQ(computed, 3);

  // Kinds are kept apart.
  EXPECT_EQ(factsOf<Length>(a, [](const Flow& r) { return Length{r.Req.Method.size()}; }).n, 3u);
  EXPECT_EQ(seen(a).method, "GET");
}

// What a record was moved into, or what was moved from it, is read anew.
TEST(FlowFacts, MovedRecordsAreReadAnew) {
  auto from = std::make_shared<Flow>(made(1));
  EXPECT_EQ(seen(from).method, "GET");
  auto to = std::make_shared<Flow>(std::move(*from));
  from->Req.Method = "POST";
  EXPECT_EQ(seen(from).method, "POST");
  EXPECT_EQ(seen(to).method, "GET");

  *to = std::move(*from);
  from->Req.Method = "PATCH";
  EXPECT_EQ(seen(to).method, "POST");
  EXPECT_EQ(seen(from).method, "PATCH");
}

TEST(FlowFacts, GoWithTheirRecord) {
  const int before = alive;
  {
    std::vector<FlowPtr> live;
    for (int i = 0; i < 100; ++i) {
      live.push_back(record(i, i % 2 == 0 ? "GET" : "POST"));
      EXPECT_EQ(seen(live.back()).method, i % 2 == 0 ? "GET" : "POST");
    }
    // Many records that come and go, as in a store at its capacity.
    for (int i = 0; i < 5000; ++i) EXPECT_EQ(seen(record(i % 250)).client, "10.0.0." + std::to_string(i % 250));
    EXPECT_EQ(alive, before + 100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen(live[i]).method, i % 2 == 0 ? "GET" : "POST") << i;
  }
  EXPECT_EQ(alive, before);
}

TEST(FlowFacts, UnownedRecordsAreReadAfresh) {
  Flow local = made(7);
  FlowPtr unowned(FlowPtr(), &local);
  const Seen* first = &seen(unowned);
  EXPECT_EQ(first->client, "10.0.0.7");
  local.ClientIP = "10.0.0.8";
  EXPECT_EQ(seen(unowned).client, "10.0.0.8");
  EXPECT_EQ(&seen(unowned), first);  // the same place, written over
}

// Stores on different tasks share records and may ask at the same moment:
// every task gets the facts first stored, and those of the tasks that lost
// the race are freed.
TEST(FlowFacts, OneFactsForEveryTask) {
  const int before = alive;
  for (int round = 0; round < 50; ++round) {
    FlowPtr f = record(round);
    std::atomic<bool> go{false};
    std::vector<const Seen*> got(8);
    std::vector<std::thread> tasks;
    for (size_t t = 0; t < got.size(); ++t) {
      tasks.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        got[t] = &seen(f);
      });
    }
    go = true;
    for (auto& t : tasks) t.join();
    for (const Seen* s : got) {
      EXPECT_EQ(s, got[0]);
      EXPECT_EQ(s->client, "10.0.0." + std::to_string(round));
    }
    EXPECT_EQ(alive, before + 1);
  }
  EXPECT_EQ(alive, before);
}

}  // namespace
}  // namespace pelwin::capture
