// The entry point through the built executable: dispatch, usage, help and
// version, and the statuses scripts rely on.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "main/cli.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace pelwin {
namespace cli_test {

using testing::pelwinBin;
using testing::TempDir;

// Every run gets a configuration folder of its own holding a settings file
// that would warn if read: the words below must not read settings at all.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(cfg / "pelwin");
    std::ofstream(cfg / "pelwin/settings.json") << "{\"theme\": \"blue\"}";
  }
  testing::RunResult run(const std::string& word) {
    return testing::run({pelwinBin(), word}, {{"XDG_CONFIG_HOME", cfg.path()}});
  }
  TempDir cfg;
};

TEST_F(Cli, HelpWordsPrintUsageOnStdout) {
  for (std::string word : {"--help", "-h", "help", "-help"}) {
    auto r = run(word);
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, cli::kUsage) << word;
    EXPECT_EQ(r.out.size(), 438u);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Cli, UnknownWordsPrintUsageOnStderr) {
  for (std::string word : {"Help", "", "9090", "GUI", "--version2"}) {
    auto r = run(word);
    EXPECT_EQ(r.status, 2) << word;
    EXPECT_EQ(r.err, cli::kUsage) << word;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Cli, Version) {
  for (std::string word : {"version", "-version", "--version"}) {
    auto r = run(word);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(pelwin 0\.9\.4( \([0-9a-f]{7}(-dirty)?\))?\n)"))) << r.out;
  }
}

}  // namespace
}  // namespace pelwin
