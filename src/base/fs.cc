#include "base/fs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace pelwin::base {
namespace {

Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(pathError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::string errnoText(int err) {
  char buf[256];
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error pathError(std::string_view op, std::string_view path, int err) {
  const ErrorKind* kind = err == ENOENT ? &kNotExist : err == EEXIST ? &kExist : nullptr;
  return Error(fmt::format("{} {}: {}", op, path, errnoText(err)), kind);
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

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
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

Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  auto r = writeAll(fd, data, path);
  if (::close(fd) != 0 && r) return std::unexpected(pathError("close", path, errno));
  return r;
}

Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = fmt::format("{}.tmp{:08x}", path, rd());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return std::unexpected(pathError("open", tmp, errno));
  }
  if (fd < 0) return std::unexpected(pathError("open", tmp, EEXIST));
  // The umask may have narrowed the mode at creation; the caller's mode is
  // what the file must end up with.
  auto r = writeAll(fd, data, tmp);
  if (r && ::fchmod(fd, mode) != 0) r = std::unexpected(pathError("chmod", tmp, errno));
  if (r && ::fsync(fd) != 0) r = std::unexpected(pathError("sync", tmp, errno));
  if (::close(fd) != 0 && r) r = std::unexpected(pathError("close", tmp, errno));
  if (r && ::rename(tmp.c_str(), path.c_str()) != 0) {
    r = std::unexpected(Error(fmt::format("rename {} {}: {}", tmp, path, errnoText(errno))));
  }
  if (!r) ::unlink(tmp.c_str());
  return r;
}

Result<void> mkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(pathError("mkdir", path, ENOTDIR));
  }
  std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto r = mkdirAll(parent, mode); !r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(pathError("mkdir", path, e));
  }
  return {};
}

Result<void> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(pathError("remove", path, errno));
  return {};
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string dirName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir);
}

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;  // where ".." can no longer back up
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Back up to the previous separator.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && p[r] != '/'; ++r) out.push_back(p[r]);
    }
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string both;
  both.reserve(a.size() + 1 + b.size());
  both.append(a).append("/").append(b);
  return cleanPath(both);
}

}  // namespace pelwin::base
