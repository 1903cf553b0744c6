// The headless proxy: the recording and diagnosis chain without a window,
// printing the whole issue report after every change of the store.
#include <cstdio>
#include <stop_token>

#include <fmt/format.h>

#include "main/cli.h"
#include "main/pipeline.h"
#include "report/report.h"
#include "source/proxy/allowlist.h"
#include "source/proxy/proxy.h"
#include "store/store.h"

namespace pelwin::cli {

int proxyCmd(const Args& args) {
  const signalWatch handled(false);
  const startup start = readStartup("proxy", args);
  auto allow = proxy::NewAllowlist(start.loaded.settings.Passthrough);
  auto px = proxy::Proxy::New(start.addr(), proxy::WithAllowlist(allow));
  if (!px) fatal("proxy:", px.error().text());

  // One report per change of the store; the intake makes a burst one change.
  pipeline flows;
  flows.store()->OnChange([raw = flows.store().get()] { printOut(report::Render(raw->Snapshot().Issues)); });

  // The first signal stops the proxy; later ones are absorbed until the
  // command has printed its summary and ends.
  std::stop_source stop;
  handled.watch(stop);
  flows.startIntake();

  printOut(fmt::format(
      "Pelwin proxy listening on http://{} \u2014 point the browser there; install the CA first (pelwin export-ca)\n",
      (*px)->Addr()));

  if (auto r = flows.serve(**px, stop.get_token()); !r) fatal("proxy:", r.error().text());

  store::SnapshotData snap = flows.store()->Snapshot();
  printOut(fmt::format("\nCaptured {} flows\n", snap.Flows.size()) + report::Render(snap.Issues));
  return 0;
}

}  // namespace pelwin::cli
