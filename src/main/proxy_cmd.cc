// The headless proxy: the recording and diagnosis chain without a window,
// printing the whole issue report after every change of the store.
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "main/cli.h"
#include "report/report.h"
#include "source/proxy/allowlist.h"
#include "source/proxy/proxy.h"
#include "store/store.h"

namespace pelwin::cli {
namespace {

void printOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void printReport(const store::Store& st) { printOut(report::Render(st.Snapshot().Issues)); }

}  // namespace

// One report per change: under a burst a change is a whole batch, because
// printing a report per flow cannot keep up with a busy browser and the
// queue would drop what it cannot hold. An idle queue hands flows over one
// at a time, each with its report.
//
// While a burst lasts (the last take found more than one flow waiting) the
// next batch is given a moment to gather: each take costs a snapshot and a
// whole report, and taken a few flows at a time under load those cost the
// intake more than the flows themselves, which leaves it behind whenever
// the machine is busy. The moment is short beside what the queue can hold
// at any rate a proxy reaches, and a quarter of the queue ends it anyway.
size_t intake(proxy::FlowQueue& queue, store::Store& st, std::chrono::milliseconds gather) {
  const size_t enough = queue.capacity() / 4;
  size_t n = 0;
  bool burst = false;
  for (auto batch = queue.popAll(); !batch.empty(); batch = burst ? queue.popAll(enough, gather) : queue.popAll()) {
    n += batch.size();
    burst = batch.size() > 1;
    st.Add(batch);
  }
  return n;
}

int proxyCmd(const Args& args) {
  // Signals are taken by one thread of our own: blocked here, before any
  // other thread exists, so every thread the proxy starts inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  LoadedSettings loaded = loadSettings();
  int64_t port = loaded.settings.ProxyPort;
  if (!args.empty()) {
    auto p = portArg(args.front());
    if (!p) {
      std::fputs("usage: pelwin proxy [:port]\n", stderr);
      exitNow(2);
    }
    port = *p;
  }
  auto allow = proxy::NewAllowlist(loaded.settings.Passthrough);
  auto px = proxy::Proxy::New(fmt::format("127.0.0.1:{}", port), proxy::WithAllowlist(allow));
  if (!px) fatal("proxy:", px.error().text());

  auto st = std::make_shared<store::Store>(5000);
  auto queue = std::make_shared<proxy::FlowQueue>(1024);
  st->OnChange([raw = st.get()] { printReport(*raw); });

  // The first signal stops the proxy; later ones are absorbed until the
  // command has printed its summary and ends.
  std::stop_source stop;
  std::thread([signals, stop]() mutable {
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) == 0) stop.request_stop();
    }
  }).detach();

  std::jthread intaking([st, queue] { intake(*queue, *st); });

  printOut(fmt::format(
      "Pelwin proxy listening on http://{} \u2014 point the browser there; install the CA first (pelwin export-ca)\n",
      (*px)->Addr()));

  if (auto r = (*px)->Run(stop.get_token(), queue); !r) fatal("proxy:", r.error().text());

  queue->close();
  intaking.join();
  store::SnapshotData snap = st->Snapshot();
  printOut(fmt::format("\nCaptured {} flows\n", snap.Flows.size()) + report::Render(snap.Issues));
  return 0;
}

}  // namespace pelwin::cli
