#include "capture/facts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/flow.h"

namespace pelwin::capture {
namespace {

// Counts the facts alive, to tell that they go with their record.
std::atomic<int> alive{0};

struct Seen {
  int64_t id = 0;
  std::string method;
  Seen(int64_t i, std::string m) : id(i), method(std::move(m)) { ++alive; }
  Seen(const Seen& o) : id(o.id), method(o.method) { ++alive; }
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
    return Seen{r.ID, r.Req.Method};
  });
}

FlowPtr record(int64_t id, std::string method = "GET") {
  auto f = std::make_shared<Flow>();
  f->ID = id;
  f->Req.Method = std::move(method);
  return f;
}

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
  *copy = *record(3, "DELETE");
  EXPECT_EQ(seen(copy).id, 3);
  EXPECT_EQ(seen(copy).method, "DELETE");
  EXPECT_EQ(computed, 3);

  // Kinds are kept apart.
  EXPECT_EQ(factsOf<Length>(a, [](const Flow& r) { return Length{r.Req.Method.size()}; }).n, 3u);
  EXPECT_EQ(seen(a).method, "GET");
}

TEST(FlowFacts, GoWithTheirRecord) {
  const int before = alive;
  {
    std::vector<FlowPtr> live;
    for (int i = 0; i < 100; ++i) {
      live.push_back(record(i, i % 2 == 0 ? "GET" : "POST"));
      EXPECT_EQ(seen(live.back()).id, i);
    }
    // Many records that come and go, as in a store at its capacity.
    for (int i = 0; i < 5000; ++i) EXPECT_EQ(seen(record(1000 + i)).id, 1000 + i);
    EXPECT_EQ(alive, before + 100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen(live[i]).method, i % 2 == 0 ? "GET" : "POST") << i;
  }
  EXPECT_EQ(alive, before);
}

TEST(FlowFacts, UnownedRecordsAreReadAfresh) {
  Flow local = *record(7);
  FlowPtr unowned(FlowPtr(), &local);
  const Seen* first = &seen(unowned);
  EXPECT_EQ(first->id, 7);
  local.ID = 8;
  EXPECT_EQ(seen(unowned).id, 8);
  EXPECT_EQ(&seen(unowned), first);  // the same place, written over
}

// Stores on different tasks share records and may ask at the same moment.
TEST(FlowFacts, OneFactsForEveryTask) {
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
      EXPECT_EQ(s->id, round);
    }
  }
}

}  // namespace
}  // namespace pelwin::capture
