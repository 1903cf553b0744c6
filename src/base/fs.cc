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
      return std::unexpected(pathError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Error pathError(std::string_view op, std::string_view path, int err) {
  const ErrorKind* kind = err == ENOENT ? &kNotExist : err == EEXIST ? &kExist : nullptr;
  return Error(fmt::format("{} {}: {}", op, path, errnoText(err)), kind);
}

Result<std::string> readFile(const std::string& path) {
  int fd = openFile(path, OpenFor::read, 0);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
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
      return std::unexpected(pathError("read", path, e));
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
  if (r && sync && syncFile(fd) != 0) r = std::unexpected(pathError("sync", path, errno));
  if (::close(fd) != 0 && r) r = std::unexpected(pathError("close", path, errno));
  return r;
}

}  // namespace

Result<OutFile> OutFile::create(const std::string& path, mode_t mode) {
  int fd = openFile(path, OpenFor::truncate, mode);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  return OutFile(fd, path);
}

OutFile::OutFile(OutFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> OutFile::write(std::string_view data) {
  if (fd_ < 0) return std::unexpected(pathError("write", path_, EBADF));
  return writeAll(fd_, data, path_);
}

Result<void> OutFile::close() {
  int fd = std::exchange(fd_, -1);
  if (fd < 0) return std::unexpected(pathError("close", path_, EBADF));
  if (::close(fd) != 0) return std::unexpected(pathError("close", path_, errno));
  return {};
}

Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = openFile(path, OpenFor::truncate, mode);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  return writeAndClose(fd, data, path, false);
}

Result<void> writeFileSynced(const std::string& path, std::string_view data, mode_t mode) {
  int fd = openFile(path, OpenFor::truncate, mode);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  return writeAndClose(fd, data, path, true);
}

Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = fmt::format("{}.tmp{:08x}", path, rd());
    fd = openFile(tmp, OpenFor::createNew, mode);
    if (fd < 0 && errno != EEXIST) return std::unexpected(pathError("open", tmp, errno));
  }
  if (fd < 0) return std::unexpected(pathError("open", tmp, EEXIST));
  // The umask may have narrowed the mode at creation; the caller's mode is
  // what the file must end up with.
  Result<void> r;
  if (chmodFile(fd, mode) != 0) {
    r = std::unexpected(pathError("chmod", tmp, errno));
    ::close(fd);
  } else {
    r = writeAndClose(fd, data, tmp, true);
  }
  if (r) r = replaceFile(tmp, path);
  if (!r) unlinkFile(tmp);
  return r;
}

Result<void> mkdirAll(const std::string& path, mode_t mode) {
  switch (fileKind(path)) {
    case FileKind::dir: return {};
    case FileKind::other: return std::unexpected(pathError("mkdir", path, ENOTDIR));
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
    return std::unexpected(pathError("mkdir", path, e));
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
  return std::unexpected(pathError("remove", path, e));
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
