#include "base/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "support/tempdir.h"

namespace pelwin::base {
namespace {

using testing::modeOf;
using testing::ScopedEnv;
using testing::TempDir;

size_t entries(const std::string& dir) {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

TEST(Fs, ErrorsReadLikeThePlatform) {
  TempDir tmp;
  std::string missing = joinPath(tmp.path(), "nonexistent/settings.json");
  auto r = readFile(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(r.error().is(kNotExist));

  // A file where a folder of the path must go.
  std::string file = joinPath(tmp.path(), "file");
  ASSERT_TRUE(writeFile(file, "", 0600));
  auto m = mkdirAll(joinPath(file, "sub"), 0700);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "mkdir " + file + ": not a directory");
#ifndef _WIN32
  m = mkdirAll("/proc/pelwin-cannot", 0700);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text().rfind("mkdir /proc/pelwin-cannot: ", 0), 0u);
#endif
}

// Windows' own rename refuses to replace a file, and its text mode writes
// every line feed as two bytes.
TEST(Fs, WritesReplaceWholeFilesByteForByte) {
  TempDir tmp;
  std::string sub = joinPath(tmp.path(), "a/b");
  ASSERT_TRUE(mkdirAll(sub, 0700));
  std::string file = joinPath(sub, "key");
  ASSERT_TRUE(writeFile(file, "old\n", 0644));
  for (std::string_view data : {"new\n", "newer\r\nstill\n"}) {
    ASSERT_TRUE(writeFileAtomic(file, data, 0600));
    EXPECT_EQ(readFile(file).value(), data);
    EXPECT_EQ(std::filesystem::file_size(file), data.size());
  }
  EXPECT_EQ(entries(sub), 1u);  // no temporary left behind

  std::string next = file + ".next";
  ASSERT_TRUE(writeFileSynced(next, "synced\n", 0600));
  ASSERT_TRUE(replaceFile(next, file));
  EXPECT_EQ(readFile(file).value(), "synced\n");
  EXPECT_FALSE(fileExists(next));
  auto r = replaceFile(next, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("rename " + next + " " + file + ": ", 0), 0u) << r.error().text();
#ifndef _WIN32
  EXPECT_EQ(modeOf(sub), 0700);
  EXPECT_EQ(modeOf(file), 0600);
  // The atomic write ends with its own mode; a plain write keeps the
  // file's.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_TRUE(writeFileAtomic(file, "new", 0600));
  EXPECT_EQ(modeOf(file), 0600);
  ASSERT_TRUE(writeFile(file, "plain", 0644));
  EXPECT_EQ(modeOf(file), 0600);
#endif
}

TEST(Fs, RemoveTakesAFileOrAnEmptyFolder) {
  TempDir tmp;
  std::string file = joinPath(tmp.path(), "f");
  std::string dir = joinPath(tmp.path(), "d");
  ASSERT_TRUE(writeFile(file, "x", 0600));
  ASSERT_TRUE(mkdirAll(joinPath(dir, "inner"), 0700));
  auto r = removeFile(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("remove " + dir + ": ", 0), 0u);
  EXPECT_FALSE(r.error().is(kNotExist));
  ASSERT_TRUE(removeFile(joinPath(dir, "inner")));
  ASSERT_TRUE(removeFile(dir));
  ASSERT_TRUE(removeFile(file));
  EXPECT_TRUE(tmp.empty());
  r = removeFile(file);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kNotExist));
}

// Creating a folder walks up to the first one that exists, and the top
// of a path (a root, a drive) exists.
TEST(Fs, FoldersAreMadeFromTheTopOfAnAbsolutePath) {
  TempDir tmp;
  std::string deep = joinPath(tmp.path(), "x/y/z");
  ASSERT_TRUE(std::filesystem::path(deep).is_absolute()) << deep;
  ASSERT_TRUE(mkdirAll(deep, 0700));
  ASSERT_TRUE(mkdirAll(deep, 0700));  // there already
  EXPECT_TRUE(std::filesystem::is_directory(deep));
}

TEST(Fs, ConfigDir) {
#ifdef _WIN32
  {
    ScopedEnv appData("AppData", "C:\\Users\\u\\AppData\\Roaming");
    EXPECT_EQ(userConfigDir().value(), "C:\\Users\\u\\AppData\\Roaming");
  }
  ScopedEnv appData("AppData", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", "C:\\cfg");  // not Windows' own
  EXPECT_EQ(userConfigDir().error().text(), "%AppData% is not defined");
#else
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(userConfigDir().value(), "/cfg");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "rel");
    EXPECT_EQ(userConfigDir().error().text(), "path in $XDG_CONFIG_HOME is relative");
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  {
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(userConfigDir().value(), "/home/u/.config");
  }
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(userConfigDir().error().text(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
#endif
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
#ifdef _WIN32
           {".", "pelwin-ca.pem", "pelwin-ca.pem"},
           {"C:\\Users\\u\\AppData\\Roaming\\", "pelwin", "C:\\Users\\u\\AppData\\Roaming\\pelwin"},
           {"C:/cfg//a/", "b/c", "C:\\cfg\\a\\b\\c"},
           {"C:\\", "..", "C:\\"},
           {"C:\\a", "..\\..\\b", "C:\\b"},
           {"\\\\host\\share", "a", "\\\\host\\share\\a"},
           {"\\\\host\\share\\x", "..\\..", "\\\\host\\share\\"},
           {"a/b", "..\\c", "a\\c"},
           {"..", "x", "..\\x"},
           {"", "", ""},
#else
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
#endif
       }) {
    EXPECT_EQ(joinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
  }
  EXPECT_EQ(cleanPath(""), ".");
#ifdef _WIN32
  EXPECT_EQ(cleanPath("C:"), "C:.");
  EXPECT_EQ(cleanPath("//host/share"), "\\\\host\\share");
#else
  EXPECT_EQ(cleanPath("//a/../../b"), "/b");
#endif
}

TEST(Fs, DirName) {
  struct Case {
    const char* path;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"x", "."},
#ifdef _WIN32
           {"C:\\a\\b\\", "C:\\a"},
           {"C:\\a", "C:\\"},
           {"C:\\", "C:\\"},
           {"C:/a/b", "C:/a"},
           {"C:a", "C:."},
           {"\\\\host\\share\\x", "\\\\host\\share\\"},
           {"a/b\\c", "a/b"},
#else
           {"/a/b/", "/a"},
           {"/x", "/"},
           {"/", "/"},
           {"a\\b", "."},
#endif
       }) {
    EXPECT_EQ(dirName(c.path), c.want) << c.path;
  }
}

}  // namespace
}  // namespace pelwin::base
