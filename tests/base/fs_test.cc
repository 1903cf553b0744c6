#include "base/fs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace pelwin::base {
namespace {

std::string tempDir() {
  char tmpl[] = "/tmp/pelwin-fs-XXXXXX";
  return ::mkdtemp(tmpl);
}

mode_t modeOf(const std::string& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Fs, ErrorsReadLikeThePlatform) {
  auto r = readFile("/nonexistent/pelwin/settings.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "open /nonexistent/pelwin/settings.json: no such file or directory");
  EXPECT_TRUE(r.error().is(kNotExist));
  auto m = mkdirAll("/proc/pelwin-cannot", 0700);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text().rfind("mkdir /proc/pelwin-cannot: ", 0), 0u);
}

TEST(Fs, AtomicWriteEndsWithItsModeAndLeavesNoTemporary) {
  std::string dir = tempDir();
  std::string sub = joinPath(dir, "a/b");
  ASSERT_TRUE(mkdirAll(sub, 0700));
  EXPECT_EQ(modeOf(sub), 0700u);
  std::string file = joinPath(sub, "key");
  ASSERT_TRUE(writeFile(file, "old", 0644));
  ::chmod(file.c_str(), 0666);
  ASSERT_TRUE(writeFileAtomic(file, "new", 0600));
  EXPECT_EQ(readFile(file).value(), "new");
  EXPECT_EQ(modeOf(file), 0600u);
  // A plain write keeps an existing file's mode.
  ASSERT_TRUE(writeFile(file, "plain", 0644));
  EXPECT_EQ(modeOf(file), 0600u);
  std::string cmd = "test $(ls -A " + sub + " | wc -l) -eq 1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(dirName("/a/b/"), "/a");
  EXPECT_EQ(dirName("x"), ".");
  EXPECT_EQ(dirName("/x"), "/");
  std::system(("rm -rf " + dir).c_str());
}

TEST(Fs, ConfigDir) {
  std::string saveX = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  std::string saveH = getenv("HOME") ? getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(userConfigDir().value(), "/cfg");
  setenv("XDG_CONFIG_HOME", "rel", 1);
  EXPECT_EQ(userConfigDir().error().text(), "path in $XDG_CONFIG_HOME is relative");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(userConfigDir().value(), "/home/u/.config");
  unsetenv("HOME");
  EXPECT_EQ(userConfigDir().error().text(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
  if (!saveX.empty()) setenv("XDG_CONFIG_HOME", saveX.c_str(), 1);
  if (!saveH.empty()) setenv("HOME", saveH.c_str(), 1);
}

// Joined paths are shown to users ("CA certificate: pelwin-ca.pem"), so they
// must read as the platform's own joining writes them.
TEST(Fs, JoinedPathsAreCleaned) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {".", "pelwin-ca.pem", "pelwin-ca.pem"},
           {"/cfg/", "pelwin", "/cfg/pelwin"},
           {"a//b/", "/c", "a/b/c"},
           {"a/b", "../c", "a/c"},
           {"..", "x", "../x"},
           {"../..", "..", "../../.."},
           {"/", "..", "/"},
           {"/a/./b", ".", "/a/b"},
           {"", "x/", "x"},
           {"x/.", "", "x"},
           {"", "", ""},
           {"a", "..", "."},
       }) {
    EXPECT_EQ(joinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
  }
  EXPECT_EQ(cleanPath(""), ".");
  EXPECT_EQ(cleanPath("//a/../../b"), "/b");
}

}  // namespace
}  // namespace pelwin::base
