#include "ui/model/id_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

namespace pelwin::ui {
namespace id_map_test {

// Inserts and removals in any order leave the map answering as an ordinary
// map does: keys that share a run of slots, runs that wrap around the end,
// growth in between, and removal of keys never there.
TEST(IdMap, RemovalsKeepEveryOtherKeyFound) {
  struct tc {
    int64_t range;  // keys drawn from [0, range): small ranges collide often
    int ops;
  };
  for (const tc& c : {tc{8, 2000}, tc{40, 5000}, tc{5000, 20000}}) {
    IdMap<int64_t> m;
    m.reset(4);
    std::map<int64_t, int64_t> want;
    std::mt19937_64 rng(c.range);
    for (int i = 0; i < c.ops; ++i) {
      // Large strides place keys far apart and side by side alike.
      const int64_t key = static_cast<int64_t>(rng() % c.range) * 0x9e3779b1;
      if (rng() % 3 == 0) {
        m.erase(key);
        want.erase(key);
      } else {
        m[key] = i;
        want[key] = i;
      }
      ASSERT_EQ(m.size(), want.size()) << "range " << c.range << " op " << i;
    }
    for (int64_t k = 0; k < c.range; ++k) {
      const int64_t key = k * 0x9e3779b1;
      const int64_t* got = m.find(key);
      auto it = want.find(key);
      if (it == want.end()) {
        EXPECT_EQ(got, nullptr) << key;
      } else {
        ASSERT_NE(got, nullptr) << key;
        EXPECT_EQ(*got, it->second) << key;
      }
    }
  }
}

}  // namespace
}  // namespace pelwin::ui
