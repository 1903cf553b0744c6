#include "version/version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/process.h"
#include "support/tempdir.h"

namespace pelwin::version {
namespace version_test {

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
  // The program carries the commit of the checkout it was built from; a
  // program that only links the library (this test) carries none.
  auto r = testing::run({testing::pelwinBin(), "version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(pelwin 0\.9\.4 \([0-9a-f]{7}(-dirty)?\)\n)"))) << r.out;
  EXPECT_EQ(String(), "0.9.4");
  EXPECT_FALSE(Module("fmt").empty());
}

// The script that records the revision at every build, run as the build
// runs it over a repository of its own: only changes to tracked files mark
// the build modified.
TEST(Version, OnlyTrackedChangesMarkTheBuildModified) {
  testing::TempDir repo;
  const std::string out = repo / "out.cc";
  auto git = [&](const std::string& args) {
    return testing::sh("git -C '" + repo.path() + "' -c user.name=t -c user.email=t@t " + args + " 2>&1");
  };
  auto recorded = [&] {
    testing::run({"cmake", "-DSRC=" + repo.path(), "-DOUT=" + out, "-P", "../cmake/buildinfo.cmake"});
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(R"re("vcs\.modified", "(\w+)")re"))) return std::string("none");
    return m[1].str();
  };
  git("init -q");
  std::ofstream(repo / "tracked.txt") << "one\n";
  git("add tracked.txt");
  git("commit -q -m one");
  EXPECT_EQ(recorded(), "false");
  std::ofstream(repo / "pelwin-ca.pem") << "untracked\n";
  EXPECT_EQ(recorded(), "false");
  std::ofstream(repo / "tracked.txt") << "two\n";
  EXPECT_EQ(recorded(), "true");
}

// What `make run ARGS=export-ca` leaves in the checkout is no change to it.
TEST(Version, TheExportedCertificateIsNoChangeToTheCheckout) {
  for (const char* f : {"pelwin-ca.pem", "pelwin-ca.cer"}) {
    EXPECT_EQ(testing::run({"git", "-C", "..", "check-ignore", "-q", f}).status, 0) << f;
  }
}

// A new revision rewrites one generated source; the one program that prints
// it is all that is linked again, no library that tests and benchmarks link.
TEST(Version, ANewRevisionRelinksOnlyTheProgram) {
  const std::string build = std::filesystem::path(testing::pelwinBin()).parent_path().parent_path().string();
  if (!std::filesystem::exists(build + "/build.ninja")) GTEST_SKIP() << "not a Ninja build: " << build;
  auto outputs = [&](const std::string& node) {
    std::vector<std::string> out;
    std::istringstream q(testing::sh("ninja -C '" + build + "' -t query '" + node + "' 2>/dev/null"));
    bool in = false;
    for (std::string line; std::getline(q, line);) {
      if (line == "  outputs:") in = true;
      else if (in && line.starts_with("    ")) out.push_back(line.substr(4));
      else in = false;
    }
    return out;
  };
  // The generated source, its objects, and what links those objects.
  std::set<std::string> linked;
  for (const std::string& obj : outputs(build + "/src/generated/buildinfo.cc")) {
    ASSERT_TRUE(obj.ends_with(".o")) << obj;
    for (const std::string& o : outputs(obj)) linked.insert(o);
  }
  EXPECT_EQ(linked, std::set<std::string>{"src/pelwin"});
}

}  // namespace
}  // namespace pelwin::version
