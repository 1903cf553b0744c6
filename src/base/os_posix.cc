#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/fs.h"
#include "base/os.h"

namespace pelwin::base {

size_t volumeNameLen(std::string_view) { return 0; }

int openFile(const std::string& path, OpenFor how, mode_t mode) {
  int flags = O_CLOEXEC;
  switch (how) {
    case OpenFor::read: flags |= O_RDONLY; break;
    case OpenFor::truncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenFor::createNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case OpenFor::readNoWait: flags |= O_RDONLY | O_NONBLOCK; break;
  }
  return ::open(path.c_str(), flags, mode);
}

int syncFile(int fd) { return ::fsync(fd); }
void releaseFreeMemory() {
  // Under a sanitizer its own allocator stands in for the C library's,
  // whose heap then holds nothing and is set up only by this call: from two
  // threads at once both set it up, and one read it half made.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  static_cast<void>(::malloc_trim(0));
#endif
}

unsigned usableCpus() {
#ifdef __linux__
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

void startWriteback(int fd, int64_t offset, int64_t len) {
#ifdef __linux__
  // Only a hint: a failure leaves it all to syncFile.
  static_cast<void>(::sync_file_range(fd, offset, len, SYNC_FILE_RANGE_WRITE));
#else
  static_cast<void>(fd);
  static_cast<void>(offset);
  static_cast<void>(len);
#endif
}
int chmodFile(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int seekFile(int fd, int64_t offset) { return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0; }
int makeDir(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode); }
int unlinkFile(const std::string& path) { return ::unlink(path.c_str()); }
int removeDir(const std::string& path) { return ::rmdir(path.c_str()); }

FileKind fileKind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileKind::missing;
  return S_ISDIR(st.st_mode) ? FileKind::dir : FileKind::other;
}

namespace {

void fill(const struct stat& st, FileInfo* info) {
  info->regular = S_ISREG(st.st_mode);
  info->dir = S_ISDIR(st.st_mode);
  info->perm = st.st_mode & 0777;
  info->size = static_cast<int64_t>(st.st_size);
}

}  // namespace

int statFile(const std::string& path, FileInfo* info) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  fill(st, info);
  return 0;
}

int statFd(int fd, FileInfo* info) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  fill(st, info);
  return 0;
}

std::string linkTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out = real;
  std::free(real);
  return out;
}

int syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = ::fsync(fd);
  int e = errno;
  ::close(fd);
  errno = e;
  return r;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// The hold is an advisory lock, which the system lets go of with the
// process however it ends.
int holdFile(int fd, const std::string& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return -1;
  // A removal that opened the file before the lock was taken may have
  // removed it since: then the name is no longer this file's.
  struct stat mine, named;
  if (::fstat(fd, &mine) != 0 || ::lstat(path.c_str(), &named) != 0 || !sameFile(mine, named)) return -1;
  return 0;
}

// A duplicate shares the lock, which goes only with the last descriptor.
int keepHold(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

int removeIfUnused(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat held, named;
  int r = -1;
  // Once the lock is taken here, its holder is gone and nobody can take it
  // up again, so the name stays this file's until it is removed.
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(path.c_str(), &named) == 0 && sameFile(held, named)) {
    r = ::unlink(path.c_str());
  }
  ::close(fd);
  return r;
}

Result<void> replaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failf("rename {} {}: {}", from, to, errnoText(errno));
  return {};
}

std::string errnoText(int err) {
  char buf[256];
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Result<std::string> userConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    if (xdg[0] != '/') return fail("path in $XDG_CONFIG_HOME is relative");
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return std::string(home) + "/.config";
}

int32_t localOffset(int64_t unixSeconds) {
  struct tm local;
  time_t secs = static_cast<time_t>(unixSeconds);
  if (localtime_r(&secs, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

}  // namespace pelwin::base

#endif  // !_WIN32
