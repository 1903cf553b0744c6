// The desktop mode through the built executable on a virtual display (the
// test runs under xvfb-run): the listening line, the window, traffic that
// reaches the window's store, the end on a signal, the failure window of a
// second instance, and bad ports.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace pelwin {
namespace {

using testing::freePort;
using testing::listening;
using testing::pelwinBin;
using testing::sh;
using testing::Spawned;
using testing::TempDir;
using testing::TestConn;
using testing::TestServer;

constexpr const char* kTitle = "^Pelwin \u2014 web session debugger$";
// How long a start may take: a sanitizer build among other tests on a
// busy machine takes many times its usual second.
constexpr int kStartMs = 30000;

// The visible windows whose title matches, one number a line, waiting up to
// `timeoutMs` for one to appear.
std::string windows(const std::string& pattern, int timeoutMs = 0) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::string ids = sh("xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null");
    while (!ids.empty() && ids.back() == '\n') ids.pop_back();
    if (!ids.empty() || std::chrono::steady_clock::now() >= deadline) return ids;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display: run under xvfb-run";
    ::chmod(runtime.path().c_str(), 0700);
  }
  TempDir config;
  // The system's temporary folder, as the program sees it, and the runtime
  // folder a desktop session has (without one Qt makes one in the former).
  TempDir tmp, runtime;
  // The host names the program looked up, one a line.
  std::string lookups() { return testing::sh("cat '" + (config / "lookups") + "' 2>/dev/null"); }
  // No locale at all, as on a fresh system: the window must be found by its
  // title all the same. Every host name resolves to the loopback address.
  std::map<std::string, std::string> env() {
    std::map<std::string, std::string> e = {{"XDG_CONFIG_HOME", config.path()}, {"TMPDIR", tmp.path()},
                                            {"XDG_RUNTIME_DIR", runtime.path()},
                                            {"-HTTPS_PROXY", ""},
                                            {"-https_proxy", ""}, {"-http_proxy", ""}, {"-LANG", ""},
                                            {"-LANGUAGE", ""}, {"-LC_ALL", ""}, {"-LC_CTYPE", ""}};
    if (const char* lib = std::getenv("PELWIN_LOOKUPS_LIB")) {
      e["LD_PRELOAD"] = lib;
      e["PELWIN_LOOKUPS"] = config / "lookups";
      // The preloaded library comes before the sanitizer's runtime.
      const char* asan = std::getenv("ASAN_OPTIONS");
      e["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    }
    return e;
  }
};

TEST_F(Desktop, RecordsTrafficIntoTheWindowAndEndsOnSigint) {
  TestServer origin([](TestConn& c) {
    while (auto req = c.readRequest()) c.respond(200, "hello " + std::string(req->target()));
  });
  const int port = freePort();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  Spawned gui({pelwinBin(), "gui", ":" + std::to_string(port)}, env());
  ASSERT_TRUE(gui.waitFor("by hand\n", kStartMs)) << gui.err;
  // This system cannot be routed: there is no computer button to name.
  EXPECT_EQ(gui.out, "Pelwin GUI \u2014 proxy on http://" + addr + " \u2014 point a browser there by hand\n");
  ASSERT_NE(windows(kTitle, kStartMs), "") << gui.err;

  for (const char* path : {"/a", "/b", "/c"}) {
    EXPECT_EQ(sh("curl -s -x http://" + addr + " http://" + origin.addr() + path), std::string("hello ") + path);
  }
  // The status bar's summary, as the window shows it, until all three are in.
  const std::string want = "3 flows \u00B7 " + addr + " \u00B7 ";
  bool seen = false;
  for (int i = 0; i < 50 && !seen; ++i) {
    const size_t from = gui.out.size();
    gui.signal(SIGUSR1);
    ASSERT_TRUE(gui.waitFor(" B\n", 5000, from)) << gui.out << gui.err;
    seen = gui.out.find(want, from) != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(seen) << gui.out;
  // The release check runs beside the window from the start; on a busy
  // machine it may not have looked its host up yet.
  const bool counted = std::getenv("PELWIN_LOOKUPS_LIB") != nullptr;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
       counted && lookups().empty() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  gui.signal(SIGINT);
  EXPECT_EQ(gui.wait(), 0) << gui.err;
  EXPECT_EQ(windows(kTitle), "");
  EXPECT_FALSE(listening(port));
  EXPECT_EQ(gui.err.find("system:"), std::string::npos) << gui.err;
  // Nothing of the run is left in the temporary folder.
  EXPECT_EQ(sh("ls -A '" + tmp.path() + "'"), "");
  // The one look-up of the run: the release check, answered on this machine.
  if (counted) {
    EXPECT_EQ(lookups(), std::string(PELWIN_RELEASE_HOST) + "\n");
  }
}

// The capture switch's pulse as the display shows it, read back from the
// server: with no traffic, the only pixels of the window's top left that
// change over two seconds are the dot's, and they take many shades.
TEST_F(Desktop, ThePulseReachesTheScreenAndNothingElseChanges) {
  const int port = freePort();
  Spawned gui({pelwinBin(), "gui", ":" + std::to_string(port)}, env());
  ASSERT_TRUE(gui.waitFor("by hand\n", kStartMs)) << gui.err;
  const std::string win = windows(kTitle, kStartMs);
  ASSERT_NE(win, "") << gui.err;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  const auto id = static_cast<xcb_window_t>(std::strtoul(win.c_str(), nullptr, 10));
  constexpr int kW = 160, kH = 90;
  auto grab = [&] {
    std::vector<uint32_t> px;
    xcb_get_image_reply_t* r =
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, kW, kH, ~0u), nullptr);
    if (r && xcb_get_image_data_length(r) == kW * kH * 4) {
      const auto* d = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
      px.assign(d, d + kW * kH);
    }
    free(r);
    return px;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the first paint
  const std::vector<uint32_t> first = grab();
  ASSERT_EQ(first.size(), size_t(kW * kH));
  int left = kW, top = kH, right = -1, bottom = -1;
  std::vector<uint32_t> shades;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<uint32_t> now = grab();
    ASSERT_EQ(now.size(), first.size());
    uint32_t darkest = 0xffffffff;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint32_t p = now[y * kW + x] & 0xffffff;
        if (p == (first[y * kW + x] & 0xffffff)) continue;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
        darkest = std::min(darkest, p);
      }
    }
    if (darkest != 0xffffffff && std::find(shades.begin(), shades.end(), darkest) == shades.end()) {
      shades.push_back(darkest);
    }
  }
  xcb_disconnect(c);
  ASSERT_GE(right, 0) << "nothing pulsed";
  EXPECT_LE(right - left + 1, 12);
  EXPECT_LE(bottom - top + 1, 12);
  EXPECT_GE(shades.size(), 4u);
  gui.signal(SIGINT);
  EXPECT_EQ(gui.wait(), 0) << gui.err;
}

TEST_F(Desktop, SecondInstanceOnTheSamePortShowsTheFailureWindow) {
  const int port = freePort();
  Spawned first({pelwinBin(), "gui", ":" + std::to_string(port)}, env());
  ASSERT_TRUE(first.waitFor("by hand\n", kStartMs)) << first.err;

  Spawned second({pelwinBin(), ":" + std::to_string(port)}, env());
  const std::string win = windows("^Pelwin$", kStartMs);
  ASSERT_NE(win, "") << second.err;
  // Its one button, "Quit", has the focus.
  sh("xdotool windowfocus --sync " + win + " key space");
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(second.err.rfind("proxy: ", 0), 0u) << second.err;
  EXPECT_NE(second.err.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err.find("system:"), std::string::npos) << second.err;

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0) << first.err;
}

// An authority file that is no file at all (a FIFO nobody writes) is the
// proxy's start-up failure: the failure window comes at once, and the
// program ends when it is closed.
TEST_F(Desktop, AnAuthorityThatIsNoFileShowsTheFailureWindow) {
  const std::string dir = config / "pelwin";
  ASSERT_EQ(sh("mkdir -p '" + dir + "' && mkfifo '" + dir + "/pelwin-ca.pem' && echo ok"), "ok\n");
  const int port = freePort();
  Spawned gui({pelwinBin(), "gui", ":" + std::to_string(port)}, env());
  const std::string win = windows("^Pelwin$", kStartMs);
  ASSERT_NE(win, "") << gui.err;
  sh("xdotool windowfocus --sync " + win + " key space");
  EXPECT_EQ(gui.wait(), 1);
  EXPECT_EQ(gui.err, "proxy: pelwin: existing CA in " + dir +
                         " is invalid (delete the directory to regenerate): read " + dir +
                         "/pelwin-ca.pem: not a regular file\n");
  EXPECT_EQ(gui.out, "");
  EXPECT_FALSE(listening(port));
}

TEST_F(Desktop, BadPortsGiveTheUsageLineWithoutAWindow) {
  for (std::string arg : {"0", ":x", "65536", ":"}) {
    auto r = testing::run({pelwinBin(), "gui", arg}, env());
    EXPECT_EQ(r.status, 2) << arg;
    EXPECT_EQ(r.err, "usage: pelwin gui [:port]\n") << arg;
    EXPECT_EQ(r.out, "") << arg;
  }
  auto r = testing::run({pelwinBin(), ":70000"}, env());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "usage: pelwin gui [:port]\n");
}

}  // namespace
}  // namespace pelwin
