// A small file system of its own for one test, mounted over a fresh folder:
// a disk that fills up or turns read-only when the test says so. Mounting
// needs the superuser; where it fails, `mounted()` is false and the test
// skips.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "support/tempdir.h"

namespace pelwin::testing {

class Tmpfs {
 public:
  explicit Tmpfs(size_t bytes) : opts_("size=" + std::to_string(bytes) + ",mode=0755") {
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, opts_.c_str()) == 0) mounted_ = true;
    else why_ = std::strerror(errno);
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  // Why it could not be mounted.
  const std::string& why() const { return why_; }
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& rel) const { return dir_ / rel; }

  // Takes every free byte, so that the next write fails with ENOSPC.
  void fill() {
    int fd = ::open((dir_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    static const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // A last partial page.
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
  }
  bool readOnly() {
    return ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, opts_.c_str()) == 0;
  }

 private:
  TempDir dir_;
  std::string opts_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace pelwin::testing
