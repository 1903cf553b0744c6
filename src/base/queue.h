// A bounded queue for many producers and one consumer. Offers never wait:
// a full or closed queue refuses, so a producer on a hot path (a proxy
// connection finishing a flow) is never held up by a slow consumer.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace pelwin::base {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : cap_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // False when the queue is full or closed; the item is then dropped.
  bool tryPush(T item) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= cap_) return false;
      items_.push_back(std::move(item));
      wake = items_.size() >= wakeAt_;
    }
    if (wake) ready_.notify_one();
    return true;
  }

  // Waits for the next item; nothing once the queue is closed and drained.
  std::optional<T> pop() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // Waits for the next item, then takes it with every item queued behind
  // it; empty once the queue is closed and drained.
  std::vector<T> popAll() { return popAll(1, {}); }

  // Like popAll, but once the first item is there it lets more gather for
  // at most `linger`, until `enough` are queued or the queue is closed:
  // a consumer with a cost per take pays it once for many items under a
  // burst. Producers wake it only when `enough` are queued, not per item.
  std::vector<T> popAll(size_t enough, std::chrono::steady_clock::duration linger) {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    const auto until = std::chrono::steady_clock::now() + linger;
    wakeAt_ = std::clamp<size_t>(enough, 1, cap_);
    ready_.wait_until(lock, until, [&] { return closed_ || items_.size() >= wakeAt_; });
    wakeAt_ = 1;
    std::vector<T> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.clear();
    return out;
  }

  // Later offers are refused; items already queued are still handed out.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  size_t capacity() const { return cap_; }

  size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<T> items_;
  size_t wakeAt_ = 1;  // how many queued items are worth waking the consumer for
  bool closed_ = false;
};

}  // namespace pelwin::base
