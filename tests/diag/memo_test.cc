#include "diag/memo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pelwin::diag {
namespace {

using capture::Flow;
using capture::FlowPtr;

struct Seen {
  int64_t id = 0;
  std::string method;
};

// A memo that counts how often it had to look at a record.
struct Counted {
  FlowMemo<Seen> memo;
  int computed = 0;

  const Seen& get(const FlowPtr& f) {
    return memo.get(f, [this](const Flow& r) {
      ++computed;
      return Seen{r.ID, r.Req.Method};
    });
  }
};

FlowPtr record(int64_t id, std::string method = "GET") {
  auto f = std::make_shared<Flow>();
  f->ID = id;
  f->Req.Method = std::move(method);
  return f;
}

TEST(FlowMemo, OncePerRecordNotPerValue) {
  Counted m;
  FlowPtr a = record(1);
  const Seen* first = &m.get(a);
  EXPECT_EQ(&m.get(a), first);
  FlowPtr alias = a;  // another owner of the same record
  EXPECT_EQ(&m.get(alias), first);
  EXPECT_EQ(m.computed, 1);

  // An equal copy is another record.
  FlowPtr copy = std::make_shared<Flow>(*a);
  EXPECT_EQ(m.get(copy).id, 1);
  EXPECT_EQ(m.computed, 2);
}

// Allocated apart from its control block, a freed record's memory usually
// goes to the next one, while the memo still holds the old owner.
TEST(FlowMemo, NewRecordAtAFreedAddress) {
  Counted m;
  for (int i = 0; i < 20; ++i) {
    auto* raw = new Flow;
    raw->ID = i;
    raw->Req.Method = i % 2 == 0 ? "GET" : "POST";
    FlowPtr f(raw);
    EXPECT_EQ(m.get(f).id, i);
    EXPECT_EQ(m.get(f).method, raw->Req.Method);
  }
  EXPECT_EQ(m.computed, 20);

  // A pointer that owns nothing is read afresh every time.
  Flow local = *record(7);
  FlowPtr unowned(FlowPtr(), &local);
  EXPECT_EQ(m.get(unowned).id, 7);
  local.ID = 8;
  EXPECT_EQ(m.get(unowned).id, 8);
}

TEST(FlowMemo, DropsTheDeadAndKeepsTheLiving) {
  Counted m;
  std::vector<FlowPtr> live;
  std::vector<const Seen*> facts;
  for (int i = 0; i < 100; ++i) {
    live.push_back(record(i));
    facts.push_back(&m.get(live.back()));
  }
  // Many records that come and go, as in a store at its capacity.
  for (int i = 0; i < 50000; ++i) m.get(record(1000 + i));
  EXPECT_LT(m.memo.size(), 10000u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(&m.get(live[i]), facts[i]) << i;
    EXPECT_EQ(facts[i]->id, i);
  }
  EXPECT_EQ(m.computed, 100 + 50000);
}

}  // namespace
}  // namespace pelwin::diag
