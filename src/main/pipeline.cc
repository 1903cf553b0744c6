#include "main/pipeline.h"

#include <pthread.h>

#include <cstdio>

#include <fmt/format.h>

namespace pelwin::cli {

void printOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

signalWatch::signalWatch(bool statusRequests) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  if (statusRequests) sigaddset(&set_, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

void signalWatch::unblock() const { pthread_sigmask(SIG_UNBLOCK, &set_, nullptr); }

void signalWatch::watch(std::stop_source stop, std::function<void()> onStatus) const {
  std::thread([set = set_, stop, onStatus = std::move(onStatus)]() mutable {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGUSR1) {
        if (onStatus) onStatus();
      } else {
        stop.request_stop();
      }
    }
  }).detach();
}

std::string startup::addr() const { return fmt::format("127.0.0.1:{}", port); }

startup readStartup(std::string_view command, const Args& args) {
  startup s{.loaded = loadSettings()};
  s.port = s.loaded.settings.ProxyPort;
  if (!args.empty()) {
    auto p = portArg(args.front());
    if (!p) {
      std::fputs(fmt::format("usage: pelwin {} [:port]\n", command).c_str(), stderr);
      exitNow(2);
    }
    s.port = *p;
  }
  return s;
}

// One change per take: under a burst a change is a whole batch, because a
// listener that pays per change (a snapshot and a whole report, or a frame
// of the window) cannot keep up with a busy browser flow by flow, and the
// queue would drop what it cannot hold. An idle queue hands flows over one
// at a time, each its own change.
//
// While a burst lasts (the last take found more than one flow waiting) the
// next batch is given a moment to gather: taken a few flows at a time under
// load, the listeners' cost per change leaves the intake behind whenever
// the machine is busy. The moment is short beside what the queue can hold
// at any rate a proxy reaches, and a quarter of the queue ends it anyway.
size_t intake(proxy::FlowQueue& queue, store::Store& st, std::chrono::milliseconds gather,
              const std::function<bool()>& keep) {
  const size_t enough = queue.capacity() / 4;
  size_t n = 0;
  bool burst = false;
  for (;;) {
    // A batch is let go before the next wait: the records the store did
    // not keep (dropped while capture is paused, or evicted at once) would
    // otherwise stay in memory, bodies and all, until the next flow came.
    auto batch = burst ? queue.popAll(enough, gather) : queue.popAll();
    if (batch.empty()) break;
    n += batch.size();
    burst = batch.size() > 1;
    if (!keep || keep()) st.Add(batch);
  }
  return n;
}

pipeline::pipeline()
    : store_(std::make_shared<store::Store>(kStoreCapacity)),
      queue_(std::make_shared<proxy::FlowQueue>(kQueueCapacity)) {}

void pipeline::startIntake(std::function<bool()> keep) {
  intake_ = std::thread([st = store_, queue = queue_, keep = std::move(keep)] { intake(*queue, *st, kIntakeGather, keep); });
}

base::Result<void> pipeline::serve(proxy::Proxy& server, std::stop_token token) {
  auto r = server.Run(std::move(token), queue_);
  queue_->close();
  if (intake_.joinable()) intake_.join();
  return r;
}

}  // namespace pelwin::cli
