// Routing the computer through the proxy from the window: the computer
// button and the two File menu items in their three states, the status
// texts of each operation, one operation at a time, the removal of the
// authority after un-routing, and the notice for a client that refuses the
// certificate. Over a stand-in System and over the real system manager on
// the Windows back-end's stand-in for the Windows calls.
#include <QAction>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "source/proxy/proxy.h"
#include "support/fakewin.h"
#include "support/process.h"
#include "support/result.h"
#include "support/tempdir.h"
#include "sysproxy/sysproxy.h"
#include "sysproxy/winbackend.h"
#include "testwin.h"
#include "ui/statusbar.h"

namespace pelwin::ui {
namespace routing_test {

using namespace std::chrono_literals;
using testing::Window;

constexpr const char* kRouting = "setting up this computer: confirm the certificate prompt if one appears\u2026";
constexpr const char* kRouted =
    "this computer routes through Pelwin; browsers that were already open may need a restart to trust the CA";
constexpr const char* kRestoring = "restoring the system proxy\u2026";
constexpr const char* kRestored = "system proxy restored";
constexpr const char* kRemoving = "removing the CA: confirm the prompt if one appears\u2026";
constexpr const char* kRemoved = "the Pelwin CA is no longer trusted by this computer";
constexpr const char* kRouteTip = "Route this computer through Pelwin (installs the CA, sets the system proxy)";
constexpr const char* kUnrouteTip = "Stop routing this computer through Pelwin (restores the system proxy)";

// Holds whoever passes through until opened; open unless closed.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  int waiting = 0;

  void close() {
    std::lock_guard l(mu);
    closed = true;
  }
  void open() {
    std::lock_guard l(mu);
    closed = false;
    cv.notify_all();
  }
  void pass() {
    std::unique_lock l(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(l, [&] { return !closed; });
    --waiting;
  }
  // Until someone waits at the gate.
  bool reached() {
    std::unique_lock l(mu);
    return cv.wait_for(l, 10s, [&] { return waiting > 0; });
  }
};

// A System that keeps its state in memory, logs its operations and can be
// made to fail or to hold an operation.
struct fakeSystem : System {
  std::mutex mu;
  bool routed = false, trusted = false;
  std::vector<std::string> calls;
  std::map<std::string, std::string> failing;
  Gate gate;

  base::Result<void> op(const std::string& name, const std::function<void()>& effect) {
    gate.pass();
    std::lock_guard l(mu);
    calls.push_back(name);
    if (auto it = failing.find(name); it != failing.end()) return base::fail(it->second);
    effect();
    return {};
  }
  base::Result<void> Disable() override {
    return op("Disable", [&] { routed = false; });
  }
  base::Result<void> Enable() override {
    return op("Enable", [&] { routed = trusted = true; });
  }
  base::Result<void> RemoveCA() override {
    return op("RemoveCA", [&] { trusted = false; });
  }
  bool Routed() override {
    std::lock_guard l(mu);
    return routed;
  }
  bool Supported() override { return true; }
  std::vector<std::string> log() {
    std::lock_guard l(mu);
    return calls;
  }
};

// What a user reads off the controls.
struct Controls {
  bool shown, active, itemsEnabled, checked;
  std::string tip;
  bool operator==(const Controls&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Controls& c) {
  return o << "{shown " << c.shown << ", active " << c.active << ", items " << c.itemsEnabled << ", checked "
           << c.checked << ", " << c.tip << "}";
}

Controls controls(App& app) {
  EXPECT_EQ(app.routeItem()->isEnabled(), app.removeCAItem()->isEnabled());
  return {!app.sysBtn()->isHidden(), app.sysBtn()->active(), app.routeItem()->isEnabled(),
          app.routeItem()->isChecked(), app.sysBtn()->tip().toStdString()};
}

const Controls kUnsupported{false, false, false, false, kRouteTip};
const Controls kIdle{true, false, true, false, kRouteTip};
const Controls kIdleRouted{true, true, true, true, kUnrouteTip};
const Controls kBusy{true, false, false, false, kRouteTip};
const Controls kBusyRouted{true, true, false, true, kUnrouteTip};

std::string statusLine(App& app) { return app.status()->msg()->text().toStdString(); }

// Runs the window's jobs until the operation's result is shown.
void waitIdle(Window& w) {
  for (int i = 0; i < 2000 && !w.app->routeItem()->isEnabled(); ++i) {
    drainPosted();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(w.app->routeItem()->isEnabled()) << "the operation did not end";
  w.settle();
}

void configure(Window& w, std::shared_ptr<System> sys) {
  Config cfg;
  cfg.Settings.Theme = "light";
  cfg.System = std::move(sys);
  w.app->Configure(std::move(cfg));
}

TEST(Routing, WithoutASystemTheControlsAreHiddenAndDoNothing) {
  Window w;
  EXPECT_EQ(controls(*w.app), kUnsupported);
  w.app->say("before");
  w.app->sysBtn()->tap();
  w.app->toggleSystem();
  w.app->removeCAAction();
  w.app->routeItem()->trigger();
  w.settle();
  EXPECT_EQ(statusLine(*w.app), "before");
  EXPECT_EQ(controls(*w.app), kUnsupported);

  // A manager without a back-end is there but unsupported: the same.
  pelwin::testing::TempDir dir;
  auto m = sysproxy::newManager(nullptr, "127.0.0.1:8080", "der", dir / "ca.pem", dir / "system.json");
  ASSERT_OK(m);
  configure(w, managerSystem(m->get()));
  EXPECT_EQ(controls(*w.app), kUnsupported);
  w.app->toggleSystem();
  w.settle();
  EXPECT_EQ(statusLine(*w.app), "before");
  EXPECT_EQ(managerSystem(nullptr), nullptr);
}

TEST(Routing, RouteThenRestoreWithTheirTexts) {
  Window w;
  auto sys = std::make_shared<fakeSystem>();
  configure(w, sys);
  EXPECT_EQ(controls(*w.app), kIdle);

  sys->gate.close();
  w.app->sysBtn()->tap();
  ASSERT_TRUE(sys->gate.reached());
  EXPECT_EQ(statusLine(*w.app), kRouting);
  EXPECT_EQ(controls(*w.app), kBusy);
  sys->gate.open();
  waitIdle(w);
  EXPECT_EQ(statusLine(*w.app), kRouted);
  EXPECT_EQ(controls(*w.app), kIdleRouted);

  sys->gate.close();
  w.app->routeItem()->trigger();
  ASSERT_TRUE(sys->gate.reached());
  EXPECT_EQ(statusLine(*w.app), kRestoring);
  EXPECT_EQ(controls(*w.app), kBusyRouted);
  sys->gate.open();
  waitIdle(w);
  EXPECT_EQ(statusLine(*w.app), kRestored);
  EXPECT_EQ(controls(*w.app), kIdle);
  EXPECT_EQ(sys->log(), (std::vector<std::string>{"Enable", "Disable"}));
}

TEST(Routing, TwoQuickTapsStartOneOperation) {
  Window w;
  auto sys = std::make_shared<fakeSystem>();
  configure(w, sys);
  sys->gate.close();
  w.app->sysBtn()->tap();
  ASSERT_TRUE(sys->gate.reached());
  // The button stays and takes the tap; the menu items are disabled, but a
  // call that reaches the actions all the same is ignored as well.
  w.app->sysBtn()->tap();
  w.app->toggleSystem();
  w.app->removeCAAction();
  w.settle();
  EXPECT_EQ(statusLine(*w.app), kRouting);
  sys->gate.open();
  waitIdle(w);
  EXPECT_EQ(sys->log(), (std::vector<std::string>{"Enable"}));
  EXPECT_EQ(controls(*w.app), kIdleRouted);
}

TEST(Routing, RemovingTheAuthorityUnroutesFirst) {
  struct Case {
    const char* name;
    bool routed;
    std::map<std::string, std::string> failing;
    std::vector<std::string> calls;
    std::string status;
    Controls after;
  };
  const std::vector<Case> cases = {
      {"routed", true, {}, {"Disable", "RemoveCA"}, kRemoved, kIdle},
      {"not routed", false, {}, {"Disable", "RemoveCA"}, kRemoved, kIdle},
      {"restore fails", true, {{"Disable", "restore the proxy setting: denied"}}, {"Disable"},
       "restore the proxy setting: denied", kIdleRouted},
      {"removal fails", true, {{"RemoveCA", "remove the CA certificate: cancelled"}}, {"Disable", "RemoveCA"},
       "remove the CA certificate: cancelled", kIdle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    auto sys = std::make_shared<fakeSystem>();
    sys->routed = sys->trusted = c.routed;
    sys->failing = c.failing;
    configure(w, sys);
    sys->gate.close();
    w.app->removeCAItem()->trigger();
    ASSERT_TRUE(sys->gate.reached());
    EXPECT_EQ(statusLine(*w.app), kRemoving);
    EXPECT_EQ(controls(*w.app), c.routed ? kBusyRouted : kBusy);
    sys->gate.open();
    waitIdle(w);
    EXPECT_EQ(sys->log(), c.calls);
    EXPECT_EQ(statusLine(*w.app), c.status);
    EXPECT_EQ(controls(*w.app), c.after);
  }
}

TEST(Routing, AFailedEnableShowsItsErrorAndLeavesTheControlsIdle) {
  Window w;
  auto sys = std::make_shared<fakeSystem>();
  sys->failing = {{"Enable", "install the CA certificate: The operation was canceled by the user."}};
  configure(w, sys);
  w.app->sysBtn()->tap();
  waitIdle(w);
  EXPECT_EQ(statusLine(*w.app), "install the CA certificate: The operation was canceled by the user.");
  EXPECT_EQ(controls(*w.app), kIdle);
}

TEST(Routing, AnOperationEndingAfterTheWindowHasGoneIsDropped) {
  auto sys = std::make_shared<fakeSystem>();
  {
    Window w;
    configure(w, sys);
    sys->gate.close();
    w.app->sysBtn()->tap();
    ASSERT_TRUE(sys->gate.reached());
  }
  sys->gate.open();
  for (int i = 0; i < 200 && sys->log().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(drainPosted());
  EXPECT_EQ(sys->log(), (std::vector<std::string>{"Enable"}));
}

// The real system manager over the Windows back-end, with the Windows calls
// answered by a stand-in.
class RealManager : public ::testing::Test {
 protected:
  static constexpr const char* kCA = "pelwin-ca-der";
  pelwin::testing::TempDir dir;
  std::shared_ptr<pelwin::testing::FakeWin> win = std::make_shared<pelwin::testing::FakeWin>();
  std::unique_ptr<sysproxy::Manager> manager;
  Window w;
  const sysproxy::perConnOptions before{
      .flags = sysproxy::kProxyTypeDirect, .server = u"corp-proxy:3128", .bypass = u"*.corp"};

  void SetUp() override {
    win->options = before;
    win->root = {"another-root"};
    auto m = sysproxy::newManager(sysproxy::newWinBackend(win), "127.0.0.1:8080", kCA, dir / "pelwin-ca.pem",
                                  journal());
    ASSERT_OK(m);
    manager = std::move(*m);
    configure(w, managerSystem(manager.get()));
  }
  std::string journal() const { return dir / "pelwin/system.json"; }
  bool journalled() const { return std::ifstream(journal()).good(); }
  bool trusted() const { return std::find(win->root.begin(), win->root.end(), kCA) != win->root.end(); }
  bool routedToListener() const {
    return win->options.flags == (sysproxy::kProxyTypeDirect | sysproxy::kProxyTypeProxy) &&
           win->options.server == u"127.0.0.1:8080";
  }
  // The calls that change the system, in order.
  std::vector<std::string> changes() const { return win->calls({"open", "close", "enum", "query", "create"}); }
};

TEST_F(RealManager, RoutesAndRestoresTheSystemSetting) {
  EXPECT_EQ(controls(*w.app), kIdle);
  w.app->sysBtn()->tap();
  EXPECT_EQ(statusLine(*w.app), kRouting);
  waitIdle(w);
  EXPECT_EQ(statusLine(*w.app), kRouted);
  EXPECT_EQ(controls(*w.app), kIdleRouted);
  EXPECT_TRUE(routedToListener());
  EXPECT_TRUE(trusted());
  EXPECT_TRUE(journalled());

  w.app->routeItem()->trigger();
  EXPECT_EQ(statusLine(*w.app), kRestoring);
  waitIdle(w);
  EXPECT_EQ(statusLine(*w.app), kRestored);
  EXPECT_EQ(controls(*w.app), kIdle);
  EXPECT_EQ(win->options, before);
  // Restoring the setting leaves the authority trusted.
  EXPECT_TRUE(trusted());
  EXPECT_EQ(changes(), (std::vector<std::string>{"add", "set", "settingsChanged", "refresh", "set", "settingsChanged",
                                                 "refresh"}));
}

TEST_F(RealManager, TwoQuickTapsStartOneOperation) {
  Gate gate;
  gate.close();
  win->hook = [&](const std::string& call) -> std::optional<std::string> {
    // The system's certificate prompt, left open for a while.
    if (call == "add") gate.pass();
    return std::nullopt;
  };
  w.app->sysBtn()->tap();
  ASSERT_TRUE(gate.reached());
  w.app->sysBtn()->tap();
  w.settle();
  EXPECT_EQ(controls(*w.app), kBusy);
  gate.open();
  waitIdle(w);
  win->hook = nullptr;
  EXPECT_EQ(changes(), (std::vector<std::string>{"add", "set", "settingsChanged", "refresh"}));
  EXPECT_EQ(controls(*w.app), kIdleRouted);
  EXPECT_EQ(statusLine(*w.app), kRouted);
}

TEST_F(RealManager, RemoveWhileRoutedRestoresFirst) {
  w.app->sysBtn()->tap();
  waitIdle(w);
  ASSERT_TRUE(routedToListener());
  win->log.clear();

  w.app->removeCAItem()->trigger();
  EXPECT_EQ(statusLine(*w.app), kRemoving);
  EXPECT_EQ(controls(*w.app), kBusyRouted);
  waitIdle(w);
  EXPECT_EQ(statusLine(*w.app), kRemoved);
  EXPECT_EQ(controls(*w.app), kIdle);
  EXPECT_EQ(changes(), (std::vector<std::string>{"set", "settingsChanged", "refresh", "delete"}));
  EXPECT_EQ(win->options, before);
  EXPECT_FALSE(trusted());
  EXPECT_EQ(win->root, (std::vector<std::string>{"another-root"}));
}

TEST_F(RealManager, AFailedEnableShowsItsErrorAndRestores) {
  win->failing = {{"set", "Access is denied."}};
  w.app->sysBtn()->tap();
  waitIdle(w);
  EXPECT_EQ(statusLine(*w.app), "set the proxy: InternetSetOption: Access is denied.");
  EXPECT_EQ(controls(*w.app), kIdle);
  EXPECT_EQ(win->options, before);

  // A refused certificate prompt stops before the setting is touched.
  win->failing = {{"add", "The operation was canceled by the user."}};
  win->root = {"another-root"};
  win->log.clear();
  w.app->sysBtn()->tap();
  waitIdle(w);
  const std::string text = statusLine(*w.app);
  EXPECT_TRUE(text.starts_with("install the CA certificate: ")) << text;
  EXPECT_TRUE(text.ends_with("The operation was canceled by the user.")) << text;
  EXPECT_EQ(controls(*w.app), kIdle);
  EXPECT_EQ(changes(), (std::vector<std::string>{"add"}));
}

// A client that does not trust the authority, through the real proxy: the
// proxy's one notice per host reaches the status line once.
TEST(Routing, ARefusedCertificateGivesOneStatusMessageNamingTheHost) {
  pelwin::testing::TempDir dir;
  pelwin::testing::ScopedEnv config("XDG_CONFIG_HOME", dir / "cfg");
  Window w;
  App* app = w.app.get();
  std::atomic<int> notices{0};
  auto px = proxy::Proxy::New("127.0.0.1:0", proxy::WithClientRejects([&](const std::string& host, const base::Error&) {
                                ++notices;
                                app->ClientRejected(host);
                              }));
  ASSERT_OK(px);
  auto queue = std::make_shared<proxy::FlowQueue>(16);
  std::stop_source stop;
  std::thread server([&] { (void)(*px)->Run(stop.get_token(), queue); });

  auto refuse = [&](const std::string& url) {
    // No --cacert: curl does not trust the authority and says so.
    auto r = pelwin::testing::run({"curl", "-sS", "--noproxy", "", "-x", "http://" + (*px)->Addr(), url});
    EXPECT_EQ(r.status, 60) << r.err;
  };
  refuse("https://refusing.example:8443/");
  for (int i = 0; i < 1000 && notices == 0; ++i) std::this_thread::sleep_for(5ms);
  w.settle();
  EXPECT_EQ(statusLine(*app),
            "refusing.example:8443 refused Pelwin's certificate: restart the browser if the CA was just installed, or "
            "add the host to the passthrough list in Settings");

  // The same host again says nothing new; another host is named anew.
  app->say("");
  refuse("https://refusing.example:8443/again");
  refuse("https://other.example/");
  for (int i = 0; i < 1000 && notices < 2; ++i) std::this_thread::sleep_for(5ms);
  w.settle();
  EXPECT_TRUE(statusLine(*app).starts_with("other.example refused Pelwin's certificate: ")) << statusLine(*app);
  EXPECT_EQ(notices, 2);

  stop.request_stop();
  server.join();
}

}  // namespace
}  // namespace pelwin::ui
