#include "ui/model/release.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace pelwin::ui {
namespace release_test {

// Notes the thread its last copy dies on.
struct Probe {
  explicit Probe(std::shared_ptr<std::vector<std::thread::id>> seen) : seen_(std::move(seen)) {}
  Probe(Probe&& o) noexcept : seen_(std::move(o.seen_)) {}
  ~Probe() {
    if (seen_) seen_->push_back(std::this_thread::get_id());
  }
  std::shared_ptr<std::vector<std::thread::id>> seen_;
};

// What is handed over dies on the releaser's thread, never on the one that
// gave it up, and a releaser that goes lets go of everything first.
TEST(Releaser, LetsGoOnItsOwnThreadAndOfEverythingBeforeItGoes) {
  auto seen = std::make_shared<std::vector<std::thread::id>>();
  {
    Releaser r;
    for (int i = 0; i < 1000; ++i) r.release(Probe(seen));
  }
  ASSERT_EQ(seen->size(), 1000u);
  for (std::thread::id id : *seen) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace pelwin::ui
