#include "base/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace pelwin::base {
namespace {

TEST(BoundedQueue, RefusesWhenFullOrClosedAndDrainsAfterClose) {
  BoundedQueue<int> q(2);
  EXPECT_TRUE(q.tryPush(1));
  EXPECT_TRUE(q.tryPush(2));
  EXPECT_FALSE(q.tryPush(3));  // full: dropped
  q.close();
  EXPECT_FALSE(q.tryPush(4));  // closed: dropped, no failure
  EXPECT_EQ(q.pop(), 1);
  EXPECT_EQ(q.pop(), 2);
  EXPECT_EQ(q.pop(), std::nullopt);

  // popAll takes everything waiting, in order, and nothing once drained.
  BoundedQueue<int> all(4);
  for (int i : {1, 2, 3}) all.tryPush(i);
  EXPECT_EQ(all.popAll(), (std::vector<int>{1, 2, 3}));
  all.tryPush(4);
  all.close();
  EXPECT_EQ(all.popAll(), (std::vector<int>{4}));
  EXPECT_TRUE(all.popAll().empty());
}

TEST(BoundedQueue, ManyProducersOneConsumer) {
  // The consumer takes one item at a time, or everything waiting at once.
  for (bool batches : {false, true}) {
    BoundedQueue<int> q(1024);
    std::atomic<int> accepted{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
      producers.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) {
          if (q.tryPush(i)) accepted.fetch_add(1);
        }
      });
    }
    std::atomic<int> taken{0};
    std::thread consumer([&] {
      if (batches) {
        for (auto b = q.popAll(); !b.empty(); b = q.popAll()) taken.fetch_add(static_cast<int>(b.size()));
      } else {
        while (q.pop()) taken.fetch_add(1);
      }
    });
    for (auto& t : producers) t.join();
    q.close();
    consumer.join();
    EXPECT_EQ(taken.load(), accepted.load());
    EXPECT_GT(accepted.load(), 0);
  }
}

}  // namespace
}  // namespace pelwin::base
