// Letting go of what a window no longer shows, away from the GUI thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace pelwin::ui {

// Lets go of what it is handed on a thread of its own. Under a busy capture
// every snapshot drops the records that left the store, and the last hold
// of a record frees it with its bodies and texts: done on the GUI thread,
// that was a fifth of every frame.
class Releaser {
 public:
  Releaser() = default;
  // Lets go of what is still queued, then ends the thread.
  ~Releaser();
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;

  // Never fails: what cannot be handed over (no memory for the queue) goes
  // here and now, as it would have without a releaser.
  template <class T>
  void release(T&& v) noexcept {
    try {
      hand(std::make_shared<std::decay_t<T>>(std::forward<T>(v)));
    } catch (...) {
    }
  }

 private:
  void hand(std::shared_ptr<void> held);
  void run();

  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<std::shared_ptr<void>> queue_;
  bool stop_ = false;
  bool failed_ = false;  // no thread could be started: let go here
  std::thread thread_;
};

}  // namespace pelwin::ui
