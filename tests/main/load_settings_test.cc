// What the subcommands that read the settings start from: the settings, the
// path later saves go to, the one warning line, and the slow threshold the
// detectors then use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "diag/diag.h"
#include "main/cli.h"
#include "support/tempdir.h"

namespace pelwin {
namespace load_settings_test {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

// Runs `fn` with standard error going to a file; returns what it wrote.
template <class F>
std::string captureStderr(F&& fn) {
  TempDir dir;
  std::string file = dir / "stderr";
  std::fflush(stderr);
  int saved = ::dup(2);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  fn();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LoadSettings : public ::testing::Test {
 protected:
  void SetUp() override { diag::SetSlowThreshold(1ms); }
  void TearDown() override { diag::SetSlowThreshold(0ms); }

  void writeSettings(const std::string& doc) {
    std::filesystem::create_directories(cfg / "pelwin");
    std::ofstream(path, std::ios::binary) << doc;
  }

  TempDir cfg;
  ScopedEnv xdg{"XDG_CONFIG_HOME", cfg.path()};
  std::string path = cfg / "pelwin/settings.json";
};

TEST_F(LoadSettings, GoodFileSetsTheThreshold) {
  writeSettings("{\"slowThresholdMs\": 1500, \"proxyPort\": 9090}");
  cli::LoadedSettings got;
  EXPECT_EQ(captureStderr([&] { got = cli::loadSettings(); }), "");
  EXPECT_EQ(got.path, path);
  EXPECT_EQ(got.settings.ProxyPort, 9090);
  EXPECT_EQ(diag::SlowThreshold(), 1500ms);
}

TEST_F(LoadSettings, MissingFileIsSilentAndCreatesNothing) {
  cli::LoadedSettings got;
  EXPECT_EQ(captureStderr([&] { got = cli::loadSettings(); }), "");
  EXPECT_EQ(got.path, path);
  EXPECT_EQ(got.settings, settings::Default());
  EXPECT_EQ(diag::SlowThreshold(), 3s);
  EXPECT_TRUE(cfg.empty());
}

TEST_F(LoadSettings, BadFileWarnsOnceAndUsesAllDefaults) {
  writeSettings("{\"slowThresholdMs\": 1500, \"proxyPort\": 9090, \"theme\": \"blue\"}");
  cli::LoadedSettings got;
  EXPECT_EQ(captureStderr([&] { got = cli::loadSettings(); }),
            "settings: " + path + ": theme \"blue\" is not system, light or dark - using the defaults\n");
  EXPECT_EQ(got.path, path);
  EXPECT_EQ(got.settings, settings::Default());
  EXPECT_EQ(got.settings.ProxyPort, 8080);
  EXPECT_EQ(diag::SlowThreshold(), 3s);

  writeSettings("{\"proxyPort\": 200.0}");
  EXPECT_EQ(captureStderr([&] { got = cli::loadSettings(); }),
            "settings: " + path +
                ": json: proxyPort: expected an integer, found the number 200.0"
                " - using the defaults\n");
}

TEST_F(LoadSettings, UnknownConfigurationFolderGivesDefaultsAndNoPath) {
  ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv noHome("HOME", std::nullopt);
  cli::LoadedSettings got;
  EXPECT_EQ(captureStderr([&] { got = cli::loadSettings(); }),
            "settings: neither $XDG_CONFIG_HOME nor $HOME are defined\n");
  EXPECT_EQ(got.path, "");
  EXPECT_EQ(got.settings, settings::Default());
  // Left as it was: the detectors fall back on their own default.
  EXPECT_EQ(diag::SlowThreshold(), 1ms);
}

}  // namespace
}  // namespace pelwin
