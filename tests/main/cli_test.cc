// The entry point through the built executable: dispatch, usage, help and
// version, and the statuses scripts rely on.
#include <gtest/gtest.h>

#include <regex>

#include "main/cli.h"
#include "support/process.h"

namespace pelwin {
namespace {

using testing::pelwinBin;
using testing::run;

TEST(Cli, HelpWordsPrintUsageOnStdout) {
  for (std::string word : {"--help", "-h", "help", "-help"}) {
    auto r = run({pelwinBin(), word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, cli::kUsage) << word;
    EXPECT_EQ(r.out.size(), 438u);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, UnknownWordsPrintUsageOnStderr) {
  for (std::string word : {"Help", "", "9090", "GUI", "--version2"}) {
    auto r = run({pelwinBin(), word});
    EXPECT_EQ(r.status, 2) << word;
    EXPECT_EQ(r.err, cli::kUsage) << word;
    EXPECT_EQ(r.out, "");
  }
}

TEST(Cli, Version) {
  for (std::string word : {"version", "-version", "--version"}) {
    auto r = run({pelwinBin(), word});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(pelwin 0\.9\.4( \([0-9a-f]{7}(-dirty)?\))?\n)"))) << r.out;
  }
}

}  // namespace
}  // namespace pelwin
