#include "version/version.h"

#include <gtest/gtest.h>

#include <regex>

namespace pelwin::version {
namespace {

BuildInfo info(std::vector<BuildSetting> settings, std::vector<Dependency> deps = {}) { return {settings, deps}; }

TEST(Version, CommitAndString) {
  struct Case {
    std::optional<BuildInfo> info;
    std::string commit, text;
  };
  const std::vector<Case> cases = {
      {info({{"vcs.revision", "3f2a91c0de4411aa"}, {"vcs.modified", "false"}}), "3f2a91c", "0.9.4 (3f2a91c)"},
      {info({{"vcs.revision", "3f2a91c0de4411aa"}, {"vcs.modified", "true"}}), "3f2a91c-dirty", "0.9.4 (3f2a91c-dirty)"},
      {info({{"vcs.modified", "true"}}), "", "0.9.4"},
      {std::nullopt, "", "0.9.4"},
      {info({{"vcs.revision", "abcde"}}), "abcde", "0.9.4 (abcde)"},
      {info({{"vcs.revision", "1111111aaa"}, {"vcs.revision", "2222222bbb"}, {"vcs.modified", "TRUE"}}), "2222222",
       "0.9.4 (2222222)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Commit(c.info), c.commit);
    EXPECT_EQ(String(c.info), c.text);
  }
}

TEST(Version, Module) {
  auto i = std::optional<BuildInfo>(info({}, {{"qt6", "6.4.2"}, {"fmt", "9.1.0"}}));
  EXPECT_EQ(Module("qt6", i), "6.4.2");
  EXPECT_EQ(Module("qt", i), "");  // a prefix is not the path
  EXPECT_EQ(Module("fmt", std::nullopt), "");
}

TEST(Version, EmbeddedComesFromTheCheckout) {
  // This build is made from a git checkout, so it carries a commit.
  EXPECT_TRUE(std::regex_match(String(), std::regex(R"(0\.9\.4 \([0-9a-f]{7}(-dirty)?\))"))) << String();
  EXPECT_FALSE(Module("fmt").empty());
}

}  // namespace
}  // namespace pelwin::version
