#include "base/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace pelwin::base {
namespace queue_test {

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

// A gathering take waits for its first item as any take does, then lets
// more gather until enough are queued, the time is up or the queue closes.
TEST(BoundedQueue, GatheringTakeEndsAtEnoughTimeOrClose) {
  using namespace std::chrono_literals;
  BoundedQueue<int> q(16);

  // Enough: the producer's fourth item ends the wait long before the hour.
  std::thread producer([&] {
    for (int i = 1; i <= 4; ++i) {
      std::this_thread::sleep_for(5ms);
      q.tryPush(i);
    }
  });
  EXPECT_EQ(q.popAll(4, std::chrono::hours(1)), (std::vector<int>{1, 2, 3, 4}));
  producer.join();

  // Time: what gathered when it is up.
  q.tryPush(5);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(q.popAll(4, 20ms), (std::vector<int>{5}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  // Close: the wait ends, and the items queued are still handed out.
  std::thread closer([&] {
    q.tryPush(6);
    std::this_thread::sleep_for(5ms);
    q.close();
  });
  EXPECT_EQ(q.popAll(4, std::chrono::hours(1)), (std::vector<int>{6}));
  closer.join();
  EXPECT_TRUE(q.popAll(4, std::chrono::hours(1)).empty());
}

TEST(BoundedQueue, ManyProducersOneConsumer) {
  // The consumer takes one item at a time, everything waiting at once, or
  // everything waiting once enough have gathered.
  for (int mode : {0, 1, 2}) {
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
      if (mode == 1) {
        for (auto b = q.popAll(); !b.empty(); b = q.popAll()) taken.fetch_add(static_cast<int>(b.size()));
      } else if (mode == 2) {
        for (auto b = q.popAll(256, std::chrono::milliseconds(2)); !b.empty();
             b = q.popAll(256, std::chrono::milliseconds(2))) {
          taken.fetch_add(static_cast<int>(b.size()));
        }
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
