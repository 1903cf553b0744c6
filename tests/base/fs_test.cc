#include "base/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <set>

#include "support/result.h"
#include "support/tempdir.h"
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/tmpfs.h"
#endif

namespace pelwin::base {
namespace fs_test {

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
  EXPECT_THAT(r, HasError("open " + missing + ": no such file or directory"));
  EXPECT_TRUE(r.error().is(kNotExist));

  // A file where a folder of the path must go.
  std::string file = joinPath(tmp.path(), "file");
  ASSERT_TRUE(writeFile(file, "", 0600));
  auto m = mkdirAll(joinPath(file, "sub"), 0700);
  ASSERT_FALSE(m);
  EXPECT_THAT(m, HasError("mkdir " + file + ": not a directory"));
#ifndef _WIN32
  m = mkdirAll("/proc/pelwin-cannot", 0700);
  ASSERT_FALSE(m);
  EXPECT_THAT(m, HasError(::testing::StartsWith("mkdir /proc/pelwin-cannot: ")));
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
    EXPECT_THAT(readFile(file), IsOkAnd(data));
    EXPECT_EQ(std::filesystem::file_size(file), data.size());
  }
  EXPECT_EQ(entries(sub), 1u);  // no temporary left behind

  std::string next = file + ".next";
  ASSERT_TRUE(writeFileSynced(next, "synced\n", 0600));
  ASSERT_TRUE(replaceFile(next, file));
  EXPECT_THAT(readFile(file), IsOkAnd("synced\n"));
  EXPECT_FALSE(fileExists(next));
  auto r = replaceFile(next, file);
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError(::testing::StartsWith("rename " + next + " " + file + ": ")));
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

// Every way a replacing write can fail before its rename leaves what was
// there byte for byte, and no temporary file beside it.
TEST(Fs, AFailedReplaceLeavesTheOldFileWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "no small file system to fill here";
#else
  testing::Tmpfs disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.why();
  const std::string file = disk / "session.har";
  const std::string old(100 * 1024, 'o');
  ASSERT_TRUE(writeFile(file, old, 0644));
  disk.fill();
  const std::string big(200 * 1024, 'n');

  {
    auto f = ReplacingFile::create(file);
    ASSERT_OK(f);
    auto w = f->write(big);
    ASSERT_FALSE(w);
    EXPECT_THAT(w, HasError("write " + file + ": no space left on device"));
  }  // never committed
  EXPECT_THAT(readFile(file), IsOkAnd(old));
  EXPECT_EQ(entries(disk.path()), 2u);  // the file and the filler

  auto r = writeFileAtomic(file, big, 0600);
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("write " + file + ": no space left on device"));
  EXPECT_THAT(readFile(file), IsOkAnd(old));
  EXPECT_EQ(entries(disk.path()), 2u);

  ASSERT_TRUE(disk.readOnly());
  r = writeFileAtomic(file, "new", 0600, {.rule = ModeRule::keep});
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("open " + file + ": read-only file system"));
  EXPECT_THAT(readFile(file), IsOkAnd(old));
  EXPECT_EQ(entries(disk.path()), 2u);
#endif
}

#ifndef _WIN32
// A writer of `file` in a process of its own, stopped halfway: its
// temporary file is there, held, until the process goes.
class HalfwayWriter {
 public:
  explicit HalfwayWriter(const std::string& file) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      auto f = ReplacingFile::create(file);
      if (!f || !f->write(std::string(1 << 20, 'n'))) ::_exit(1);
      (void)!::write(ready[1], "w", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ok_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~HalfwayWriter() { kill(); }
  bool ok() const { return ok_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

std::set<std::string> names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A writer killed halfway never gets to the rename, and what it left is
// taken away by the next write to the same file, while a writer still at
// work keeps its own; files of other names stay whatever they look like.
TEST(Fs, AKilledWriterLeavesTheOldFileWholeAndTheNextWriteCleansUp) {
  TempDir tmp;
  const std::string file = tmp / "export.har";
  ASSERT_TRUE(writeFile(file, "old", 0644));
  const std::set<std::string> others = {"export.har.tmp", "export.har.tmp1234567", "export.har.tmpABCDEF12",
                                        "export.har.tmp-notes", "other.har.tmp0123abcd", "export.har.bak"};
  for (const std::string& n : others) ASSERT_TRUE(writeFile(tmp / n, "mine", 0644));
  HalfwayWriter killed(file), working(file);
  ASSERT_TRUE(killed.ok());
  ASSERT_TRUE(working.ok());
  std::set<std::string> before = names(tmp.path());
  ASSERT_EQ(before.size(), others.size() + 3);  // the file and two temporaries
  killed.kill();
  EXPECT_THAT(readFile(file), IsOkAnd("old"));

  ASSERT_TRUE(writeFileAtomic(file, "new", 0644));
  EXPECT_THAT(readFile(file), IsOkAnd("new"));
  std::set<std::string> after = names(tmp.path());
  EXPECT_EQ(after.size(), others.size() + 2) << ::testing::PrintToString(after);
  for (const std::string& n : others) EXPECT_TRUE(after.contains(n)) << n;

  working.kill();
  auto f = ReplacingFile::create(file);
  ASSERT_OK(f);
  ASSERT_OK(f->write("newer"));
  ASSERT_OK(f->commit());
  std::set<std::string> last = names(tmp.path());
  EXPECT_EQ(last.size(), others.size() + 1) << ::testing::PrintToString(last);
  EXPECT_THAT(readFile(file), IsOkAnd("newer"));
}

// A replacing write changes what the user sees of a file only in its
// content: the mode a new file gets from the umask, the mode an old one has,
// the link that leads to it, and a FIFO or device that is no file at all.
TEST(Fs, ReplacingKeepsModesLinksAndDevices) {
  TempDir tmp;
  mode_t mask = ::umask(022);
  const std::string fresh = tmp / "new.har", kept = tmp / "kept.json", real = tmp / "real.pem",
                    link = tmp / "link.pem";
  EXPECT_TRUE(writeFileAtomic(fresh, "a", 0666, {.rule = ModeRule::keep}));
  ASSERT_TRUE(writeFile(kept, "old", 0600));
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  EXPECT_TRUE(writeFileAtomic(kept, "new", 0600, {.rule = ModeRule::keep}));
  ASSERT_TRUE(writeFile(real, "old", 0644));
  std::filesystem::create_symlink(real, link);
  EXPECT_TRUE(writeFileAtomic(link, "new", 0644, {.rule = ModeRule::keep}));
  ::umask(mask);
  EXPECT_EQ(modeOf(fresh), 0644);
  EXPECT_EQ(modeOf(kept), 0640);
  EXPECT_THAT(readFile(kept), IsOkAnd("new"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_THAT(readFile(real), IsOkAnd("new"));

  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(writeFileAtomic(fifo, "through", 0600));
  char buf[16] = {};
  EXPECT_EQ(::read(reader, buf, sizeof buf), 7);
  ::close(reader);
  EXPECT_EQ(std::string(buf), "through");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(entries(tmp.path()), 5u);
}

// Files of the program's own are small regular files; anything else is
// refused at once, a FIFO without a writer included.
TEST(Fs, SmallFilesAreRegularAndSmall) {
  TempDir tmp;
  const std::string good = tmp / "settings.json", zero = tmp / "zero", fifo = tmp / "fifo", huge = tmp / "huge";
  ASSERT_TRUE(writeFile(good, "{}", 0600));
  std::filesystem::create_symlink("/dev/zero", zero);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(writeFile(huge, "", 0600));
  std::filesystem::resize_file(huge, kSmallFileLimit + 1);
  EXPECT_THAT(readSmallFile(good), IsOkAnd("{}"));
  EXPECT_EQ(readSmallFile(huge, kSmallFileLimit + 1).value().size(), size_t(kSmallFileLimit + 1));
  const std::pair<std::string, std::string> refused[] = {
      {"/dev/zero", "read /dev/zero: not a regular file"},
      {zero, "read " + zero + ": not a regular file"},
      {fifo, "read " + fifo + ": not a regular file"},
      {huge, "read " + huge + ": file too large"},
  };
  for (const auto& [path, text] : refused) {
    auto r = readSmallFile(path);
    ASSERT_FALSE(r) << path;
    EXPECT_THAT(r, HasError(text));
  }
  auto r = readSmallFile(tmp / "missing");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kNotExist));
}
#endif

TEST(Fs, RemoveTakesAFileOrAnEmptyFolder) {
  TempDir tmp;
  std::string file = joinPath(tmp.path(), "f");
  std::string dir = joinPath(tmp.path(), "d");
  ASSERT_TRUE(writeFile(file, "x", 0600));
  ASSERT_TRUE(mkdirAll(joinPath(dir, "inner"), 0700));
  auto r = removeFile(dir);
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError(::testing::StartsWith("remove " + dir + ": ")));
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
    EXPECT_THAT(userConfigDir(), IsOkAnd("C:\\Users\\u\\AppData\\Roaming"));
  }
  ScopedEnv appData("AppData", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", "C:\\cfg");  // not Windows' own
  EXPECT_THAT(userConfigDir(), HasError("%AppData% is not defined"));
#else
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_THAT(userConfigDir(), IsOkAnd("/cfg"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "rel");
    EXPECT_THAT(userConfigDir(), HasError("path in $XDG_CONFIG_HOME is relative"));
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  {
    ScopedEnv home("HOME", "/home/u");
    EXPECT_THAT(userConfigDir(), IsOkAnd("/home/u/.config"));
  }
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_THAT(userConfigDir(), HasError("neither $XDG_CONFIG_HOME nor $HOME are defined"));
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
