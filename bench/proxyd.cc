// The headless command's proxy and intake in a driver that counts what the
// intake took in, for bench/load.sh --wrk: the recording proxy on the given
// address, every rule, a store of 5000 flows and the whole report on
// standard output after every change, as in `pelwin proxy`; at the end the
// number of flows the intake took off the queue and the process's peak
// memory. (The store keeps only 5000, so the report cannot tell that
// number.)
//
//   pelwin_proxyd [addr]     (default 127.0.0.1:0)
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
  std::thread intake([&] { flows = static_cast<long>(pelwin::cli::intake(*queue, st)); });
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
