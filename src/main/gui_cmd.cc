// The desktop mode: the proxy, the store, the window, the system manager and
// the release check wired together; the window runs until it closes, and the
// system setup is undone after it.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <langinfo.h>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "main/cli.h"
#include "main/gui.h"
#include "main/pipeline.h"
#include "main/system.h"
#include "source/proxy/allowlist.h"
#include "source/proxy/client.h"
#include "source/proxy/proxy.h"
#include "store/store.h"
#include "ui/about.h"
#include "ui/app.h"
#include "ui/post.h"
#include "ui/chrome.h"
#include "ui/statusbar.h"
#include "update/update.h"

namespace pelwin::cli {
namespace {

bool utf8Codeset() {
  std::string_view cs = nl_langinfo(CODESET);
  return cs == "UTF-8" || cs == "utf8";
}

// The toolkit and the X library beneath it need a UTF-8 character type: in
// the C locale of a caller that sets none (a fresh system, env -i) the
// window's title goes out to the window manager as raw bytes under the
// wrong type, and tools that find windows by name never match it. The
// character type alone is made UTF-8, before the toolkit reads the locale
// from the environment; everything else stays the caller's.
void utf8CharacterType() {
  std::setlocale(LC_ALL, "");
  if (utf8Codeset()) return;
  ::setenv("LC_CTYPE", "C.UTF-8", 1);
  std::setlocale(LC_ALL, "");
  // A locale set for all categories at once overrides the character type.
  if (!utf8Codeset()) ::setenv("LC_ALL", "C.UTF-8", 1);
  std::setlocale(LC_ALL, "C");
}

}  // namespace

int guiCmd(const Args& args) {
  // SIGUSR1 asks for the status bar's summary on standard output, for
  // scripts that drive the window.
  const signalWatch handled(true);
  utf8CharacterType();

  const startup start = readStartup("gui", args);
  const LoadedSettings& loaded = start.loaded;
  const std::string addr = start.addr();

  auto reg = bp::New();
  auto allow = proxy::NewAllowlist(loaded.settings.Passthrough);
  // The proxy's callbacks exist before the window does; nothing calls them
  // before the proxy runs, by which time the window is here.
  std::shared_ptr<ui::App*> slot = std::make_shared<ui::App*>(nullptr);
  auto onClientReject = [slot](const std::string& host, const base::Error&) {
    if (ui::App* app = *slot) app->ClientRejected(host);
  };
  auto px = proxy::Proxy::New(addr, proxy::WithBreakpoints(reg), proxy::WithAllowlist(allow),
                              proxy::WithClientRejects(onClientReject));
  if (!px) {
    errorLine("proxy:", px.error().text());
    // The failure window answers to an interrupt as any program does.
    handled.unblock();
    ui::Fatal(fmt::format(
        "Pelwin could not start its proxy on {}:\n{}\n\nIs Pelwin already running? Close it, or pick another port "
        "in Settings.",
        addr, px.error().text()));
    exitNow(1);
  }
  auto client = proxy::NewClient((*px)->CA(), (*px)->Addr());
  if (!client) fatal("proxy:", client.error().text());

  auto flows = std::make_shared<pipeline>();
  const std::shared_ptr<store::Store>& st = flows->store();

  std::unique_ptr<ui::App> app = ui::App::New(st, (*px)->Addr(), *client, reg);
  *slot = app.get();

  std::unique_ptr<sysproxy::Manager> manager = systemManager((*px)->Addr(), (*px)->CA());
  if (manager) {
    if (auto msg = manager->Recover(); !msg) {
      errorLine("system:", msg.error().text());
    } else if (!msg->empty()) {
      printOut(*msg + "\n");
    }
  }

  // The settings in force, written by applySettings on the GUI thread and
  // read there once the loop has ended.
  guiSettings applied{.current = loaded.settings, .path = loaded.path, .allow = allow, .store = st};
  app->Configure({.Settings = loaded.settings,
                  .Apply = [&applied](const settings::Settings& s) { return applySettings(applied, s); },
                  .System = ui::managerSystem(manager.get())});

  // The first interrupt or termination stops the proxy; later ones are
  // absorbed until the mode ends.
  std::stop_source stop;
  ui::App* window = app.get();
  handled.watch(stop, [window] {
    ui::post([window] { printOut(window->status()->left()->text().toStdString() + "\n"); });
  });

  // While paused, flows still leave the queue, unkept.
  flows->startIntake([window] { return window->Capturing(); });

  printOut(startLine((*px)->Addr(), manager && manager->Supported()));

  std::shared_ptr<proxy::Proxy> server = *px;
  std::thread([server, flows, token = stop.get_token(), window] {
    if (auto r = flows->serve(*server, token); !r) fatal("proxy:", r.error().text());
    window->Quit();
  }).detach();

  std::thread([token = stop.get_token(), window] {
    std::string latest = update::Check(token);
    if (!latest.empty()) window->OfferUpdate(latest);
  }).detach();

  app->Run();

  if (manager) {
    if (auto r = manager->Shutdown(applied.current.RemoveCAOnExit); !r) errorLine("system:", r.error().text());
  }
  // The threads above may still run, and signals stay absorbed: the process
  // ends here, without destroying what those threads use.
  exitNow(0);
}

}  // namespace pelwin::cli
