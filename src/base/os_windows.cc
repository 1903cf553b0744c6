#ifdef _WIN32

#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/fs.h"
#include "base/os.h"

namespace pelwin::base {
namespace {

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

size_t volumeNameLen(std::string_view p) {
  if (p.size() < 2) return 0;
  char c = p[0];
  if (p[1] == ':' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return 2;
  // \\host\share: the host, one separator, the share.
  size_t l = p.size();
  if (l >= 5 && isPathSeparator(p[0]) && isPathSeparator(p[1]) && !isPathSeparator(p[2]) && p[2] != '.') {
    for (size_t n = 3; n < l - 1; ++n) {
      if (!isPathSeparator(p[n])) continue;
      ++n;
      if (isPathSeparator(p[n]) || p[n] == '.') break;
      while (n < l && !isPathSeparator(p[n])) ++n;
      return n;
    }
  }
  return 0;
}

int openFile(const std::string& path, OpenFor how, mode_t mode) {
  // Text mode would write every line feed as CR LF.
  int flags = _O_BINARY | _O_NOINHERIT;
  switch (how) {
    case OpenFor::read: flags |= _O_RDONLY; break;
    case OpenFor::truncate: flags |= _O_WRONLY | _O_CREAT | _O_TRUNC; break;
    case OpenFor::createNew: flags |= _O_WRONLY | _O_CREAT | _O_EXCL; break;
    case OpenFor::readNoWait: flags |= _O_RDONLY; break;
  }
  // The owner's write bit is the only one Windows keeps, as read-only.
  int pmode = (mode & 0200) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD;
  return ::_wopen(wide(path).c_str(), flags, pmode);
}

int syncFile(int fd) { return ::_commit(fd); }
void startWriteback(int, int64_t, int64_t) {}
void releaseFreeMemory() {}

unsigned usableCpus() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}
int chmodFile(int, mode_t) { return 0; }
int seekFile(int fd, int64_t offset) { return ::_lseeki64(fd, offset, SEEK_SET) < 0 ? -1 : 0; }
int makeDir(const std::string& path, mode_t) { return ::_wmkdir(wide(path).c_str()); }
int unlinkFile(const std::string& path) { return ::_wunlink(wide(path).c_str()); }
int removeDir(const std::string& path) { return ::_wrmdir(wide(path).c_str()); }

FileKind fileKind(const std::string& path) {
  struct _stat64 st;
  if (::_wstat64(wide(path).c_str(), &st) != 0) return FileKind::missing;
  return (st.st_mode & _S_IFDIR) != 0 ? FileKind::dir : FileKind::other;
}

namespace {

void fill(const struct _stat64& st, FileInfo* info) {
  info->regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  info->dir = (st.st_mode & _S_IFMT) == _S_IFDIR;
  info->perm = static_cast<mode_t>(st.st_mode & 0777);
  info->size = static_cast<int64_t>(st.st_size);
}

}  // namespace

int statFile(const std::string& path, FileInfo* info) {
  struct _stat64 st;
  if (::_wstat64(wide(path).c_str(), &st) != 0) return -1;
  fill(st, info);
  return 0;
}

int statFd(int fd, FileInfo* info) {
  struct _stat64 st;
  if (::_fstat64(fd, &st) != 0) return -1;
  fill(st, info);
  return 0;
}

// Links are rare on Windows and the rename replaces the link itself.
std::string linkTarget(const std::string& path) { return path; }

// MoveFileEx with MOVEFILE_WRITE_THROUGH has flushed the rename already.
int syncDir(const std::string&) { return 0; }

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(wide(dir + "\\*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return names;
}

// A file opened here may not be removed while it stays open (nothing opens
// with FILE_SHARE_DELETE), which is all the hold a writer needs.
int holdFile(int, const std::string&) { return 0; }

int keepHold(int) { return -1; }

int removeIfUnused(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(wide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return -1;
  }
  return unlinkFile(path);
}

Result<void> replaceFile(const std::string& from, const std::string& to) {
  // The C runtime's rename refuses to replace an existing file.
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    const ErrorKind* kind = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? &kNotExist : nullptr;
    return base::fail(Error(fmt::format("rename {} {}: {}", from, to, windowsErrorText(code)), kind));
  }
  return {};
}

std::string errnoText(int err) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, err) != 0) return fmt::format("errno {}", err);
  std::string text = buf;
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Result<std::string> userConfigDir() {
  const wchar_t* dir = ::_wgetenv(L"AppData");
  if (dir == nullptr || *dir == L'\0') return fail("%AppData% is not defined");
  return narrow(dir);
}

int32_t localOffset(int64_t unixSeconds) {
  // The local clock read back as if it were UTC is ahead of the instant by
  // the zone's bias, daylight saving included.
  struct tm local;
  __time64_t secs = unixSeconds;
  if (_localtime64_s(&local, &secs) != 0) return 0;
  __time64_t asUTC = _mkgmtime64(&local);
  if (asUTC == -1) return 0;
  return static_cast<int32_t>(asUTC - secs);
}

std::string windowsErrorText(uint32_t code, void* module) {
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t buf[512];
  DWORD n = FormatMessageW(flags, module, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, 512, nullptr);
  if (n == 0) n = FormatMessageW(flags, module, code, 0, buf, 512, nullptr);
  while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r' || buf[n - 1] == L' ')) --n;
  if (n == 0) return fmt::format("0x{:08X}", code);
  return narrow(std::wstring_view(buf, n));
}

}  // namespace pelwin::base

#endif  // _WIN32
