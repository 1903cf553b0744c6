#include "ui/post.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelwin::ui {
namespace post_test {

bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Jobs from many threads run on the GUI thread, each once, in the order in
// which they were posted. Every thread posts while holding `order`, so the
// ticket it takes is its place in the posting order.
TEST(Post, KeepsPostingOrderAcrossThreads) {
  std::mutex order;
  int nextTicket = 0;
  std::vector<int> ran;  // touched by the jobs only, all on the GUI thread
  bool allOnGui = true;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::lock_guard lock(order);
        int ticket = nextTicket++;
        ASSERT_TRUE(post([&, ticket] {
          allOnGui = allOnGui && onGuiThread();
          ran.push_back(ticket);
        }));
      }
    });
  }
  threads.clear();
  ASSERT_TRUE(drainPosted());
  ASSERT_EQ(ran.size(), 1600u);
  for (int i = 0; i < 1600; ++i) ASSERT_EQ(ran[i], i);
  EXPECT_TRUE(allOnGui);
}

// A post from the GUI thread never runs at once, and a job posted from
// inside a job runs after everything queued before it.
TEST(Post, QueuesAlsoOnTheGuiThread) {
  std::vector<std::string> ran;
  post([&] {
    ran.push_back("a");
    post([&] { ran.push_back("c"); });
    ran.push_back("a done");
  });
  post([&] { ran.push_back("b"); });
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(drainPosted());
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "a done", "b", "c"}));
}

}  // namespace
}  // namespace pelwin::ui
