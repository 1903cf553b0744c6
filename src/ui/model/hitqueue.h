// The paused messages waiting in the window, oldest first. The window shows
// one at a time; the connection task of every other one stays blocked until
// its turn has come and gone.
#pragma once

#include <deque>
#include <memory>

#include "bp/bp.h"

namespace pelwin::ui {

struct pendingHit {
  std::shared_ptr<bp::Hit> h;
  // Continued by this window; a record is never continued twice.
  bool done = false;
};

class hitQueue {
 public:
  void push(std::shared_ptr<bp::Hit> h) { items.push_back({std::move(h), false}); }
  // The oldest record, or null.
  pendingHit* frontEntry() { return items.empty() ? nullptr : &items.front(); }
  // The oldest record's hit, or null.
  std::shared_ptr<bp::Hit> front() const { return items.empty() ? nullptr : items.front().h; }
  void pop() {
    if (!items.empty()) items.pop_front();
  }
  bool empty() const { return items.empty(); }
  size_t size() const { return items.size(); }

  std::deque<pendingHit> items;
};

}  // namespace pelwin::ui
