// The chain both run modes share: the signals taken on a thread of their
// own, the settings and the port, and the road of a flow from the proxy's
// queue through one batching intake into the store. The desktop mode and
// the headless proxy differ only in what listens to the store.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "main/cli.h"
#include "source/proxy/proxy.h"
#include "store/store.h"

namespace pelwin::cli {

// As many flows as a run mode keeps (the oldest leave first), and as many
// as may wait between the proxy and the store.
inline constexpr int kStoreCapacity = 5000;
inline constexpr size_t kQueueCapacity = 1024;

// `text` on standard output, flushed at once: scripts read it as it comes.
void printOut(std::string_view text);

// The signals a run mode answers to: interrupt and termination, and with
// `statusRequests` SIGUSR1. Made before any other thread exists, it blocks
// them in the calling thread, so that every thread started later inherits
// the mask and only the watching thread takes them.
class signalWatch {
 public:
  explicit signalWatch(bool statusRequests);
  // Lets them through again in the calling thread, as for a program that
  // has nothing to stop but itself.
  void unblock() const;
  // Takes them on a thread of its own from now on: the first interrupt or
  // termination requests `stop`, later ones are absorbed until the mode
  // ends; SIGUSR1 calls `onStatus` on that thread.
  void watch(std::stop_source stop, std::function<void()> onStatus = {}) const;

 private:
  sigset_t set_;
};

// The settings in force and the port to listen on: the settings' port,
// unless the first argument names one. A faulty argument ends the process
// with "usage: pelwin <command> [:port]" and status 2.
struct startup {
  LoadedSettings loaded;
  int64_t port = 0;
  // "127.0.0.1:<port>": both modes listen on loopback only.
  std::string addr() const;
};
startup readStartup(std::string_view command, const Args& args);

// Takes flows off the queue into the store until the queue is closed and
// drained; gives how many it took. Every flow waiting is added at once, as
// one change of the store; while a burst lasts, the next flows are given
// `gather` to come together first. Flows leave the queue whether or not
// `keep` (when given) lets a batch into the store, so that a paused
// capture never fills the queue.
inline constexpr std::chrono::milliseconds kIntakeGather{2};
size_t intake(proxy::FlowQueue& queue, store::Store& st, std::chrono::milliseconds gather = kIntakeGather,
              const std::function<bool()>& keep = {});

// The queue the proxy fills and the store the intake fills from it.
class pipeline {
 public:
  pipeline();
  pipeline(const pipeline&) = delete;
  pipeline& operator=(const pipeline&) = delete;

  const std::shared_ptr<store::Store>& store() const { return store_; }
  const std::shared_ptr<proxy::FlowQueue>& queue() const { return queue_; }

  // Starts the intake on a thread of its own; `keep` as for intake.
  void startIntake(std::function<bool()> keep = {});
  // Runs `server` until `token` asks it to stop, then closes the queue and
  // waits until the intake has stored the last flow; the proxy's error, if
  // it failed, once the intake is done.
  base::Result<void> serve(proxy::Proxy& server, std::stop_token token);

 private:
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<proxy::FlowQueue> queue_;
  std::thread intake_;
};

}  // namespace pelwin::cli
