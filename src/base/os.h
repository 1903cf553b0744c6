// Where POSIX and Windows differ, and nowhere else: the calls below have
// one implementation per platform (os_posix.cc, os_windows.cc), and the rest
// of the program is written once over them. Paths are UTF-8 everywhere;
// Windows sees them as UTF-16. The low-level calls answer like the C
// library does (-1 and errno), so that callers turn failures into errors in
// one way on both platforms. errnoText, userConfigDir and replaceFile of
// fs.h differ too and are defined beside these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include "base/error.h"

namespace pelwin::base {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr bool isPathSeparator(char c) { return c == '\\' || c == '/'; }
#else
inline constexpr char kPathSeparator = '/';
inline constexpr bool isPathSeparator(char c) { return c == '/'; }
#endif

// The length of the volume name that leads `path`: "C:" or "\\host\share"
// on Windows, nothing on POSIX.
size_t volumeNameLen(std::string_view path);

enum class OpenFor {
  read,
  truncate,   // write, created with the mode when missing
  createNew,  // write, fails with EEXIST when the file exists
  readNoWait, // read; a FIFO without a writer opens at once instead of waiting
};
// A descriptor in binary mode that child processes do not inherit; -1 and
// errno on failure. `mode` applies to a file that is created.
int openFile(const std::string& path, OpenFor how, mode_t mode);
// Everything written through `fd` on the disk; -1 and errno on failure.
int syncFile(int fd);
// Asks the system to start putting `len` bytes from `offset` on the disk
// without waiting, so that a later syncFile has less left to wait for;
// where there is no such request, nothing.
void startWriteback(int fd, int64_t offset, int64_t len);
// Hands the pages of freed memory back to the system, where the allocator
// keeps them for reuse otherwise; a hint, nothing where there is no such
// call.
void releaseFreeMemory();
// How many processors this process may run on: fewer than the machine has
// where it was pinned to some; at least 1.
unsigned usableCpus();
// Moves the offset of `fd` to `offset` bytes from the start; -1 and errno
// on failure.
int seekFile(int fd, int64_t offset);
// Sets the permission bits; Windows keeps no such bits and is left alone.
int chmodFile(int fd, mode_t mode);
// -1 and errno on failure.
int makeDir(const std::string& path, mode_t mode);
int unlinkFile(const std::string& path);
int removeDir(const std::string& path);

enum class FileKind { missing, dir, other };
FileKind fileKind(const std::string& path);

// What a replacing write or a bounded read needs to know of a file, symbolic
// links followed.
struct FileInfo {
  bool regular = false;
  bool dir = false;
  mode_t perm = 0;  // the permission bits
  int64_t size = 0;
};
// -1 and errno on failure.
int statFile(const std::string& path, FileInfo* info);
int statFd(int fd, FileInfo* info);
// The file a symbolic link at `path` leads to, so that a replacing write
// changes that file and leaves the link; `path` itself when it is no link or
// the link leads nowhere.
std::string linkTarget(const std::string& path);
// Makes a rename in `dir` last through a power loss where the platform
// needs that; -1 and errno on failure.
int syncDir(const std::string& dir);

// The names in a folder, "." and ".." aside; none when it cannot be read.
std::vector<std::string> listDir(const std::string& dir);
// Marks the file just created at `path` through `fd` as in use for as long
// as `fd` stays open, so that removeIfUnused leaves it alone; -1 when a
// removeIfUnused took it meanwhile (the caller makes another).
int holdFile(int fd, const std::string& path);
// A second descriptor that keeps that hold after `fd` is closed, for as long
// as the file may still be renamed while it is held; -1 where an open file
// cannot be renamed (Windows), and the hold ends with `fd`.
int keepHold(int fd);
// Removes the regular file at `path` when no process holds it (see
// holdFile): what a writer that ended without cleaning up left behind. 0
// when it went, -1 otherwise.
int removeIfUnused(const std::string& path);

// The local zone's offset from UTC, in seconds, at that instant.
int32_t localOffset(int64_t unixSeconds);

#ifdef _WIN32
// The system's message for a Windows error code, looked up in `module`'s
// messages too when one is given, trailing line breaks cut; a code without
// a message is written in hexadecimal ("0x8009310B").
std::string windowsErrorText(uint32_t code, void* module = nullptr);
#endif

}  // namespace pelwin::base
