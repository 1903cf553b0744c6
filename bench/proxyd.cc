// The recording proxy in a process of its own, for the load script: the
// proxy on the given address, an intake that takes every flow off the queue
// (as the store's intake would, minus the store), and at the end the flow
// count and the process's peak memory.
//
//   pelwin_proxyd [--headless] [addr]     (default 127.0.0.1:0)
//
// --headless runs the headless command's own intake instead: every rule, a
// store of 5000 flows, and the whole report on standard output after every
// change, so that the count is what that intake took in.
//
// Prints "listening <addr>" once it serves; SIGINT or SIGTERM stop it, and
// it prints "flows <n> peak_rss_mib <n>" on standard error.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "main/cli.h"
#include "main/pipeline.h"
#include "report/report.h"
#include "rules/rules.h"
#include "source/proxy/proxy.h"
#include "store/store.h"

namespace {

long peakRSSKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = argc > 1 && std::string(argv[1]) == "--headless";
  if (headless) {
    --argc;
    ++argv;
  }
  std::string addr = argc > 1 ? argv[1] : "127.0.0.1:0";
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto p = pelwin::proxy::Proxy::New(addr);
  if (!p) {
    std::fprintf(stderr, "proxy: %s\n", p.error().text().c_str());
    return 1;
  }
  auto queue = std::make_shared<pelwin::proxy::FlowQueue>(pelwin::cli::kQueueCapacity);
  std::atomic<long> flows{0};
  pelwin::rules::RegisterAll();
  pelwin::store::Store st(pelwin::cli::kStoreCapacity);
  st.OnChange([&] {
    std::string r = pelwin::report::Render(st.Snapshot().Issues);
    std::fwrite(r.data(), 1, r.size(), stdout);
    std::fflush(stdout);
  });
  std::thread intake([&] {
    if (headless) {
      flows = static_cast<long>(pelwin::cli::intake(*queue, st));
    } else {
      while (auto f = queue->pop()) ++flows;
    }
  });
  std::stop_source stop;
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    stop.request_stop();
  });
  std::printf("listening %s\n", (*p)->Addr().c_str());
  std::fflush(stdout);
  auto r = (*p)->Run(stop.get_token(), queue);
  queue->close();
  intake.join();
  waiter.join();
  if (!r) std::fprintf(stderr, "proxy: %s\n", r.error().text().c_str());
  std::fprintf(stderr, "flows %ld peak_rss_mib %ld\n", flows.load(), peakRSSKiB() / 1024);
  // Connection threads may still be running: end without destructors.
  std::_Exit(r ? 0 : 1);
}
