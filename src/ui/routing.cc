// Routing the computer through the proxy and taking the authority out of
// the trust store, from the toolbar's computer button and the File menu.
// The operations may sit on the system's confirmation prompts, so each runs
// on a task of its own; the busy flag lets one run at a time, and the
// controls read the routed state from the system manager, never from here.
#include <QAction>
#include <QLabel>

#include <thread>

#include <fmt/format.h>

#include "ui/app.h"
#include "ui/chrome.h"

namespace pelwin::ui {

namespace {

constexpr const char* kRouteTip = "Route this computer through Pelwin (installs the CA, sets the system proxy)";
constexpr const char* kUnrouteTip = "Stop routing this computer through Pelwin (restores the system proxy)";

}  // namespace

std::string listHintText(std::string_view addr, bool routingButton) {
  if (!routingButton) return fmt::format("Point a browser at {}, or File > Open session.", addr);
  return fmt::format(
      "Click the computer button to route this computer through Pelwin,\nor point a browser at {}, or File > Open "
      "session.",
      addr);
}

bool App::systemSupported() const { return cfg_.System && cfg_.System->Supported(); }

void App::syncSystem() {
  const bool supported = systemSupported();
  const bool routed = supported && cfg_.System->Routed();
  if (sysBtn_) {
    sysBtn_->setVisible(supported);
    sysBtn_->setTip(routed ? kUnrouteTip : kRouteTip);
    sysBtn_->setActive(routed);
  }
  const bool enabled = supported && !sysBusy_.load();
  if (routeItem_) {
    routeItem_->setEnabled(enabled);
    routeItem_->setChecked(routed);
  }
  if (removeCAItem_) removeCAItem_->setEnabled(enabled);
  // The hint names the button only where the button is there.
  if (listHint_) listHint_->setText(qs(listHintText(model_->ProxyAddr(), supported)));
}

bool App::beginSystemOp() {
  if (!systemSupported()) return false;
  // Set and cleared on the GUI thread only: a tap while an operation runs
  // finds it set.
  if (sysBusy_.exchange(true)) return false;
  return true;
}

void App::runSystemOp(std::function<std::string(System&)> work) {
  syncSystem();
  auto back = poster();
  std::thread([sys = cfg_.System, work = std::move(work), back = std::move(back)] {
    std::string text = work(*sys);
    back([text = std::move(text)](App& a) {
      a.sysBusy_.store(false);
      a.syncSystem();
      a.say(text);
    });
  }).detach();
}

void App::toggleSystem() {
  if (!beginSystemOp()) return;
  const bool routed = cfg_.System->Routed();
  say(routed ? "restoring the system proxy\u2026"
             : "setting up this computer: confirm the certificate prompt if one appears\u2026");
  runSystemOp([routed](System& sys) -> std::string {
    if (routed) {
      if (auto r = sys.Disable(); !r) return r.error().text();
      return "system proxy restored";
    }
    if (auto r = sys.Enable(); !r) return r.error().text();
    return "this computer routes through Pelwin; browsers that were already open may need a restart to trust the CA";
  });
}

void App::removeCAAction() {
  if (!beginSystemOp()) return;
  say("removing the CA: confirm the prompt if one appears\u2026");
  runSystemOp([](System& sys) -> std::string {
    // Routed through a proxy whose authority is no longer trusted, every
    // HTTPS page would fail: the routing goes first.
    if (auto r = sys.Disable(); !r) return r.error().text();
    if (auto r = sys.RemoveCA(); !r) return r.error().text();
    return "the Pelwin CA is no longer trusted by this computer";
  });
}

void App::ClientRejected(std::string host) {
  poster()([host = std::move(host)](App& a) {
    a.say(host +
          " refused Pelwin's certificate: restart the browser if the CA was just installed, or add the host to the "
          "passthrough list in Settings");
  });
}

}  // namespace pelwin::ui
