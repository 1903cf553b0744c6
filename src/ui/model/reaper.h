// Lets go of records on a thread of its own. A record that has left the
// store dies when the window drops its last hold on it, and freeing its
// headers and bodies is work a frame need not wait for: under a busy
// capture each frame lets go of as many records as arrived.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "store/store.h"

namespace pelwin::ui {

class reaper {
 public:
  reaper();
  reaper(const reaper&) = delete;
  reaper& operator=(const reaper&) = delete;
  // The thread stops; what it had not yet let go of goes with the reaper.
  ~reaper() = default;

  // Takes the holds in `gone` (which ends up empty, its room kept).
  void drop(std::vector<store::FlowPtr>& gone);

 private:
  void run(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::vector<store::FlowPtr> pending_;
  // Last: started after the rest is made, stopped and joined before it goes.
  std::jthread worker_;
};

}  // namespace pelwin::ui
