#include "base/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "base/os.h"

namespace pelwin::base {
namespace {

Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    // Windows' write takes an unsigned int.
    ssize_t n = ::write(fd, data.data(), static_cast<unsigned>(std::min<size_t>(data.size(), 1u << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(pathError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error tooLarge(const std::string& path) { return Error(pathError("read", path, EFBIG).text(), &kTooLarge); }

}  // namespace

Error pathError(std::string_view op, std::string_view path, int err) {
  const ErrorKind* kind = err == ENOENT ? &kNotExist : err == EEXIST ? &kExist : nullptr;
  return Error(fmt::format("{} {}: {}", op, path, errnoText(err)), kind);
}

Result<std::string> readFile(const std::string& path) {
  int fd = openFile(path, OpenFor::read, 0);
  if (fd < 0) return base::fail(pathError("open", path, errno));
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, static_cast<unsigned>(sizeof buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return base::fail(pathError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

Result<void> writeAndClose(int fd, std::string_view data, const std::string& path, bool sync) {
  auto r = writeAll(fd, data, path);
  if (r && sync && syncFile(fd) != 0) r = base::fail(pathError("sync", path, errno));
  if (::close(fd) != 0 && r) r = base::fail(pathError("close", path, errno));
  return r;
}

// The temporary files of a replacing write to `target` are named after it:
// the name, ".tmp" and eight hexadecimal digits.
constexpr std::string_view kTempMark = ".tmp";
constexpr size_t kTempDigits = 8;

std::string tempName(const std::string& target, unsigned draw) { return fmt::format("{}.tmp{:08x}", target, draw); }

bool isTempOf(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + kTempMark.size() + kTempDigits || !name.starts_with(base)) return false;
  name.remove_prefix(base.size());
  if (!name.starts_with(kTempMark)) return false;
  name.remove_prefix(kTempMark.size());
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What writes to `target` that ended without a word (killed, or the machine
// went down) left beside it: the temporary files of that target that no
// running writer holds. `own` is this writer's, held already.
void removeLeftovers(const std::string& target, const std::string& own) {
  auto lastElement = [](std::string_view p) {
    size_t i = p.size();
    while (i > volumeNameLen(p) && !isPathSeparator(p[i - 1])) --i;
    return p.substr(i);
  };
  const std::string dir = dirName(target);
  const std::string_view base = lastElement(target), mine = lastElement(own);
  for (const std::string& name : listDir(dir)) {
    if (name != mine && isTempOf(name, base)) (void)removeIfUnused(joinPath(dir, name));
  }
}

}  // namespace

Result<OutFile> OutFile::create(const std::string& path, mode_t mode) {
  int fd = openFile(path, OpenFor::truncate, mode);
  if (fd < 0) return base::fail(pathError("open", path, errno));
  return OutFile(fd, path);
}

OutFile::OutFile(OutFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> OutFile::write(std::string_view data) {
  if (fd_ < 0) return base::fail(pathError("write", path_, EBADF));
  return writeAll(fd_, data, path_);
}

Result<void> OutFile::close() {
  int fd = std::exchange(fd_, -1);
  if (fd < 0) return base::fail(pathError("close", path_, EBADF));
  if (::close(fd) != 0) return base::fail(pathError("close", path_, errno));
  return {};
}

Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = openFile(path, OpenFor::truncate, mode);
  if (fd < 0) return base::fail(pathError("open", path, errno));
  return writeAndClose(fd, data, path, false);
}

Result<void> writeFileSynced(const std::string& path, std::string_view data, mode_t mode) {
  int fd = openFile(path, OpenFor::truncate, mode);
  if (fd < 0) return base::fail(pathError("open", path, errno));
  return writeAndClose(fd, data, path, true);
}

Result<ReplacingFile> ReplacingFile::create(const std::string& path, mode_t mode, ReplaceOptions opts) {
  ReplacingFile f;
  f.target_ = linkTarget(path);
  FileInfo old;
  const bool exists = statFile(f.target_, &old) == 0;
  // A device or a FIFO is the destination itself, never replaced; a folder
  // fails to open as it always has, with the platform's own cause.
  if (exists && !old.regular && (!old.dir || opts.tempPath.empty())) {
    f.shown_ = path;
    f.fd_ = openFile(f.target_, OpenFor::truncate, mode);
    if (f.fd_ < 0) return base::fail(pathError("open", path, errno));
    return f;
  }
  if (!opts.tempPath.empty()) {
    f.temp_ = std::move(opts.tempPath);
    f.shown_ = f.temp_;
    // A leftover of an earlier run is taken over.
    f.fd_ = openFile(f.temp_, OpenFor::truncate, mode);
    if (f.fd_ < 0) {
      int e = errno;
      f.temp_.clear();
      return base::fail(pathError("open", f.shown_, e));
    }
  } else {
    f.shown_ = path;
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && f.fd_ < 0; ++attempt) {
      f.temp_ = tempName(f.target_, rd());
      f.fd_ = openFile(f.temp_, OpenFor::createNew, mode);
      if (f.fd_ < 0 && errno != EEXIST) break;
      // Held from the start, so that no other writer takes it for a
      // leftover; one that did so in between has removed it.
      if (f.fd_ >= 0 && holdFile(f.fd_, f.temp_) != 0) {
        ::close(std::exchange(f.fd_, -1));
        errno = EEXIST;
      }
    }
    if (f.fd_ < 0) {
      int e = errno;
      f.temp_.clear();
      return base::fail(pathError("open", path, e));
    }
    removeLeftovers(f.target_, f.temp_);
  }
  // Created with the mode less the umask, and never wider than what it
  // ends up with: the bits are set before anything is written.
  int rc = 0;
  if (opts.rule == ModeRule::exact) rc = chmodFile(f.fd_, mode);
  else if (exists) rc = chmodFile(f.fd_, old.perm);
  if (rc != 0) return base::fail(pathError("chmod", f.shown_, errno));
  return f;
}

ReplacingFile::ReplacingFile(ReplacingFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      written_(o.written_),
      queued_(o.queued_),
      shown_(std::move(o.shown_)),
      temp_(std::exchange(o.temp_, {})),
      target_(std::move(o.target_)) {}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) unlinkFile(std::exchange(temp_, {}));
}

Result<void> ReplacingFile::write(std::string_view data) {
  if (fd_ < 0) return base::fail(pathError("write", shown_, EBADF));
  if (auto r = writeAll(fd_, data, shown_); !r) return r;
  written_ += static_cast<int64_t>(data.size());
  // A large file goes to the disk while the rest is being made, rather
  // than all of it in the flush before the rename.
  constexpr int64_t kWriteback = int64_t{8} << 20;
  if (!temp_.empty() && written_ - queued_ >= kWriteback) {
    startWriteback(fd_, queued_, written_ - queued_);
    queued_ = written_;
  }
  return {};
}

Result<void> ReplacingFile::commit() {
  if (fd_ < 0) return base::fail(pathError("close", shown_, EBADF));
  Result<void> r;
  // A device takes what it is given; only a file to be renamed must be on
  // the disk first, or a crash could leave an empty file in its place.
  if (!temp_.empty() && syncFile(fd_) != 0) r = base::fail(pathError("write", shown_, errno));
  // Held until it is in its place, so that no other writer takes it for a
  // leftover between the close and the rename.
  const int hold = temp_.empty() ? -1 : keepHold(fd_);
  if (::close(std::exchange(fd_, -1)) != 0 && r) r = base::fail(pathError("close", shown_, errno));
  if (r && !temp_.empty()) {
    r = replaceFile(temp_, target_);
    if (r) {
      temp_.clear();
      // The rename itself is on the disk only once the folder is; a
      // failure here leaves the new file in place, which is all a later
      // reader can see.
      syncDir(dirName(target_));
    }
  }
  discard();
  if (hold >= 0) ::close(hold);
  return r;
}

Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode, ReplaceOptions opts) {
  auto f = ReplacingFile::create(path, mode, std::move(opts));
  if (!f) return base::fail(f.error());
  if (auto r = f->write(data); !r) return r;
  return f->commit();
}

Result<std::string> readSmallFile(const std::string& path, int64_t limit) {
  int fd = openFile(path, OpenFor::readNoWait, 0);
  if (fd < 0) return base::fail(pathError("open", path, errno));
  FileInfo info;
  if (statFd(fd, &info) != 0) {
    int e = errno;
    ::close(fd);
    return base::fail(pathError("read", path, e));
  }
  if (!info.regular) {
    ::close(fd);
    // A folder reads as reading one always has.
    if (info.dir) return base::fail(pathError("read", path, EISDIR));
    return base::fail(Error(fmt::format("read {}: not a regular file", path), &kNotRegular));
  }
  if (info.size > limit) {
    ::close(fd);
    return base::fail(tooLarge(path));
  }
  std::string out;
  out.reserve(static_cast<size_t>(info.size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, static_cast<unsigned>(sizeof buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return base::fail(pathError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // A file that grows while it is read is held to the same bound.
    if (static_cast<int64_t>(out.size()) > limit) {
      ::close(fd);
      return base::fail(tooLarge(path));
    }
  }
  ::close(fd);
  return out;
}

Result<std::unique_ptr<InFile>> InFile::open(const std::string& path) {
  int fd = openFile(path, OpenFor::readNoWait, 0);
  if (fd < 0) return base::fail(pathError("open", path, errno));
  FileInfo info;
  int err = statFd(fd, &info) != 0 ? errno : info.dir ? EISDIR : 0;
  if (err != 0 || !info.regular) {
    ::close(fd);
    if (err != 0) return base::fail(pathError("open", path, err));
    return base::fail(Error(fmt::format("open {}: not a regular file", path), &kNotRegular));
  }
  return std::unique_ptr<InFile>(new InFile(fd, info.size));
}

InFile::~InFile() { ::close(fd_); }

InFile::int_type InFile::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    ssize_t n = ::read(fd_, buf_, static_cast<unsigned>(sizeof buf_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return traits_type::eof();
    at_ += n;
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(buf_[0]);
  }
}

InFile::pos_type InFile::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
  const int64_t here = at_ - (egptr() - gptr());
  int64_t to = off;
  if (dir == std::ios_base::cur) to += here;
  else if (dir == std::ios_base::end) to += size_;
  return seekpos(pos_type(off_type(to)), which);
}

InFile::pos_type InFile::seekpos(pos_type pos, std::ios_base::openmode which) {
  if (!(which & std::ios_base::in) || off_type(pos) < 0) return pos_type(off_type(-1));
  const int64_t to = off_type(pos);
  // Within the buffer, as the reader of a file's size comes back to where
  // it was: nothing to read again.
  if (to <= at_ && to >= at_ - (egptr() - eback())) {
    setg(eback(), egptr() - (at_ - to), egptr());
    return pos;
  }
  if (seekFile(fd_, to) != 0) return pos_type(off_type(-1));
  at_ = to;
  setg(buf_, buf_, buf_);
  return pos;
}

Result<void> mkdirAll(const std::string& path, mode_t mode) {
  switch (fileKind(path)) {
    case FileKind::dir: return {};
    case FileKind::other: return base::fail(pathError("mkdir", path, ENOTDIR));
    case FileKind::missing: break;
  }
  // Up to the root or the volume, whose parent is itself.
  std::string parent = dirName(path);
  if (parent != path && parent != ".") {
    if (auto r = mkdirAll(parent, mode); !r) return r;
  }
  if (makeDir(path, mode) != 0) {
    int e = errno;
    if (e == EEXIST && fileKind(path) == FileKind::dir) return {};
    return base::fail(pathError("mkdir", path, e));
  }
  return {};
}

Result<void> removeFile(const std::string& path) {
  if (unlinkFile(path) == 0) return {};
  int e = errno;
  if (removeDir(path) == 0) return {};
  // A file that could not go keeps its own cause; a folder reports why it
  // stays (not empty, say).
  if (errno != ENOTDIR) e = errno;
  return base::fail(pathError("remove", path, e));
}

bool fileExists(const std::string& path) { return fileKind(path) != FileKind::missing; }

std::string dirName(std::string_view path) {
  size_t vol = volumeNameLen(path);
  std::string_view rest = path.substr(vol);
  std::string out(path.substr(0, vol));
  while (rest.size() > 1 && isPathSeparator(rest.back())) rest.remove_suffix(1);
  size_t end = rest.size();  // just past the last separator
  while (end > 0 && !isPathSeparator(rest[end - 1])) --end;
  if (end == 0) return out + ".";
  if (end == 1) return out + kPathSeparator;
  std::string_view dir = rest.substr(0, end - 1);
  while (dir.size() > 1 && isPathSeparator(dir.back())) dir.remove_suffix(1);
  return out.append(dir);
}

std::string cleanPath(std::string_view whole) {
  const size_t vol = volumeNameLen(whole);
  std::string out(whole.substr(0, vol));
  for (char& c : out) {
    if (isPathSeparator(c)) c = kPathSeparator;
  }
  std::string_view p = whole.substr(vol);
  if (p.empty()) {
    // A share stands for its root; a drive alone for its current folder.
    if (vol > 1 && whole[1] != ':') return out;
    return out + ".";
  }
  const bool rooted = isPathSeparator(p[0]);
  const size_t n = p.size();
  const size_t start = out.size();
  size_t r = 0;
  size_t dotdot = start;  // where ".." can no longer back up
  if (rooted) {
    out.push_back(kPathSeparator);
    r = 1;
    dotdot = start + 1;
  }
  auto endsElem = [&](size_t i) { return i == n || isPathSeparator(p[i]); };
  while (r < n) {
    if (isPathSeparator(p[r])) {
      ++r;
    } else if (p[r] == '.' && endsElem(r + 1)) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && endsElem(r + 2)) {
      r += 2;
      if (out.size() > dotdot) {
        // Back up to the previous separator.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != kPathSeparator) --w;
        out.resize(w);
      } else if (!rooted) {
        if (out.size() > start) out.push_back(kPathSeparator);
        out.append("..");
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != start + 1) || (!rooted && out.size() > start)) out.push_back(kPathSeparator);
      for (; r < n && !isPathSeparator(p[r]); ++r) out.push_back(p[r]);
    }
  }
  return out.size() == start ? out + "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string both;
  both.reserve(a.size() + 1 + b.size());
  both.append(a).append(1, kPathSeparator).append(b);
  return cleanPath(both);
}

}  // namespace pelwin::base
