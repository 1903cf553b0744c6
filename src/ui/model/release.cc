#include "ui/model/release.h"

#include <new>
#include <system_error>

namespace pelwin::ui {

Releaser::~Releaser() {
  {
    std::lock_guard l(mu_);
    stop_ = true;
  }
  ready_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Releaser::hand(std::shared_ptr<void> held) {
  {
    std::lock_guard l(mu_);
    if (!failed_) {
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
          failed_ = true;
        }
      }
      if (!failed_) {
        try {
          queue_.push_back(std::move(held));
          held = nullptr;
        } catch (const std::bad_alloc&) {
        }
      }
    }
  }
  ready_.notify_one();
  // Without a thread of its own it goes here, as it would have anyway.
  held.reset();
}

void Releaser::run() {
  std::unique_lock l(mu_);
  for (;;) {
    ready_.wait(l, [&] { return stop_ || !queue_.empty(); });
    std::vector<std::shared_ptr<void>> gone;
    gone.swap(queue_);
    const bool stop = stop_;
    l.unlock();
    gone.clear();
    l.lock();
    if (stop && queue_.empty()) return;
  }
}

}  // namespace pelwin::ui
