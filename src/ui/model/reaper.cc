#include "ui/model/reaper.h"

#include <utility>

namespace pelwin::ui {

reaper::reaper() : worker_([this](std::stop_token stop) { run(std::move(stop)); }) {}

void reaper::drop(std::vector<store::FlowPtr>& gone) {
  if (gone.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (pending_.empty()) {
      pending_.swap(gone);
    } else {
      for (store::FlowPtr& f : gone) pending_.push_back(std::move(f));
      gone.clear();
    }
  }
  wake_.notify_one();
}

void reaper::run(std::stop_token stop) {
  std::vector<store::FlowPtr> batch;
  while (true) {
    {
      std::unique_lock lock(mu_);
      if (!wake_.wait(lock, stop, [this] { return !pending_.empty(); })) return;
      batch.swap(pending_);
    }
    batch.clear();
  }
}

}  // namespace pelwin::ui
