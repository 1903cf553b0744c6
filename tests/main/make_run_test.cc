// `make run` from the checkout: which mode it starts with and without a
// display, run through make itself over a stand-in program that reports its
// arguments (the build is left out, it is what `make build` checks).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/process.h"
#include "support/tempdir.h"

namespace pelwin {
namespace make_run_test {

TEST(MakeRun, OpensTheWindowWithADisplayAndTheProxyWithout) {
  testing::TempDir build;
  std::filesystem::create_directories(build / "src");
  const std::string prog = build / "src/pelwin";
  std::ofstream(prog) << "#!/bin/sh\necho \"pelwin [$*]\"\n";
  std::filesystem::permissions(prog, std::filesystem::perms::owner_all);

  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> makeArgs;
    std::string out;
  };
  const std::map<std::string, std::string> noDisplay = {{"-DISPLAY", ""}, {"-WAYLAND_DISPLAY", ""}};
  const std::string hint =
      "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the headless proxy; on a desktop "
      "make run (or " + build.path() + "/src/pelwin) opens the window\n";
  const std::vector<Case> cases = {
      {{{"DISPLAY", ":7"}, {"-WAYLAND_DISPLAY", ""}}, {}, "pelwin []\n"},
      {{{"-DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}}, {}, "pelwin []\n"},
      {noDisplay, {}, hint + "pelwin [proxy]\n"},
      {noDisplay, {"ARGS=export-ca /tmp/x"}, "pelwin [export-ca /tmp/x]\n"},
      {{{"DISPLAY", ":7"}}, {"ARGS=proxy :9090"}, "pelwin [proxy :9090]\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"make", "-s", "-C", "..", "-o", "build", "run", "BUILD=" + build.path()};
    argv.insert(argv.end(), c.makeArgs.begin(), c.makeArgs.end());
    std::map<std::string, std::string> env = c.env;
    env["-MAKEFLAGS"] = "";
    env["-MFLAGS"] = "";
    env["-MAKELEVEL"] = "";
    auto r = testing::run(argv, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << (c.makeArgs.empty() ? "" : c.makeArgs[0]);
  }
}

}  // namespace
}  // namespace pelwin
