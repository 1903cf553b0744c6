// Files as the program keeps them: errors read "op path: cause" with the
// system's lower-case cause text, and files that must not be seen half
// written go through a temporary file and a rename.
#pragma once

#include <cstdint>
#include <ios>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace pelwin::base {

// The system's text for an errno value, first letter in lower case
// ("no such file or directory").
std::string errnoText(int err);
// "op path: cause", carrying kNotExist or kExist where they apply.
Error pathError(std::string_view op, std::string_view path, int err);

// The user's configuration folder: %AppData% on Windows, elsewhere
// $XDG_CONFIG_HOME, else $HOME/.config.
Result<std::string> userConfigDir();

Result<std::string> readFile(const std::string& path);

// More than any file of the program's own (settings, the journal) ever
// holds: a larger one is not what it claims to be.
inline constexpr int64_t kSmallFileLimit = 4 << 20;
// The two refusals of readSmallFile, for callers that tell a file that is
// there but unfit from one that cannot be read at all.
inline constexpr ErrorKind kNotRegular{"not a regular file"};
inline constexpr ErrorKind kTooLarge{"file too large"};
// As readFile, for files that must be small regular files: anything else (a
// device, a FIFO, a link to one) is refused without waiting for a writer,
// as is a file of more than `limit` bytes. The refusals read "read path:
// not a regular file" (kNotRegular; "is a directory" for a folder) and
// "read path: file too large" (kTooLarge).
Result<std::string> readSmallFile(const std::string& path, int64_t limit = kSmallFileLimit);

// Creates or truncates `path`; a new file gets `mode`, an existing one keeps
// its own.
Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode);
// As writeFile, and on the disk before it returns.
Result<void> writeFileSynced(const std::string& path, std::string_view data, mode_t mode);
// Puts `from` in the place of `to` in one step, replacing a file that is
// there; the error reads "rename <from> <to>: <cause>".
Result<void> replaceFile(const std::string& from, const std::string& to);

// How a replacing write sets the permission bits of what it leaves.
enum class ModeRule {
  // A new file gets the mode less the umask, as an ordinary write would;
  // a file that is there keeps its own bits.
  keep,
  // The file ends with exactly the mode, whatever it had before.
  exact,
};

struct ReplaceOptions {
  ModeRule rule = ModeRule::keep;
  // The temporary file's name; empty for one chosen here beside the target.
  // A leftover file of that name is truncated and reused (with the exact
  // rule, its mode too). Errors before the rename name this file instead of
  // the target.
  std::string tempPath;
};

// A file written piece by piece into a temporary file beside `path` and
// put in its place only by commit, after it is on the disk: until then,
// and whenever anything fails, whatever was at `path` stays byte for byte
// and the temporary file goes. The temporary file is named after the
// target (its name, ".tmp" and eight hexadecimal digits) and held by its
// writer while the writer lives, so that each new writer to a target
// removes what writers killed halfway left of that target, and only that.
// Errors read "open path: ...", "write path: ...", "close path: ...". A
// path that names no regular file (a device, a FIFO) cannot be replaced and
// is written in place. A symbolic link stays: the file it leads to is
// replaced.
class ReplacingFile {
 public:
  static Result<ReplacingFile> create(const std::string& path, mode_t mode = 0666, ReplaceOptions opts = {});
  ReplacingFile(ReplacingFile&& o) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // Without a commit, the temporary file is removed.
  ~ReplacingFile();

  Result<void> write(std::string_view data);
  // Flushes the file to the disk, closes it and renames it over the target.
  Result<void> commit();

 private:
  ReplacingFile() = default;
  void discard();

  int fd_ = -1;
  int64_t written_ = 0;  // bytes written so far
  int64_t queued_ = 0;   // bytes before this are on their way to the disk
  std::string shown_;   // the path errors name
  std::string temp_;    // empty when written in place
  std::string target_;  // what the rename replaces
};

// The whole of `data` through a ReplacingFile.
Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                             ReplaceOptions opts = {.rule = ModeRule::exact});
// Creates `path` and its missing parents with `mode`; an existing folder is
// left as it is.
Result<void> mkdirAll(const std::string& path, mode_t mode);
// Removes a file, or an empty folder in its place; a missing one is
// reported with kNotExist.
Result<void> removeFile(const std::string& path);
bool fileExists(const std::string& path);

// A regular file open for reading, as the buffer of a stream
// (std::istream in(file.get())). Opening never waits: anything but a
// regular file (a device, a FIFO, a link to one) is refused at once with
// "open path: not a regular file" (kNotRegular), a folder with "open path:
// is a directory". A failed read ends the stream as its end would.
class InFile : public std::streambuf {
 public:
  static Result<std::unique_ptr<InFile>> open(const std::string& path);
  ~InFile() override;
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  InFile(int fd, int64_t size) : fd_(fd), size_(size) {}

  int fd_;
  int64_t size_;     // as the file was when opened
  int64_t at_ = 0;   // the file's offset: just past the buffer's bytes
  char buf_[65536];
};

// A file written piece by piece as a writer hands the pieces over, nothing
// buffered here, straight into its place. Errors read "open path: ...", "write path: ...", "close
// path: ...". What was written stays when a later write fails.
class OutFile {
 public:
  // Creates or truncates `path`; a new file gets `mode`.
  static Result<OutFile> create(const std::string& path, mode_t mode = 0666);
  OutFile(OutFile&& o) noexcept;
  OutFile& operator=(OutFile&&) = delete;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();

  Result<void> write(std::string_view data);
  Result<void> close();

 private:
  OutFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
};

// Paths use the platform's separator; on Windows "/" is one too, and a
// path may begin with a volume ("C:", \\host\share) that no lexical rule
// removes.

// The path without its last element ("." when there is none).
std::string dirName(std::string_view path);
// The shortest path naming the same file by lexical rules alone: no doubled
// or trailing separators, no "." elements, ".." folded into the element
// before it where there is one ("." for an empty path).
std::string cleanPath(std::string_view p);
// `a` and `b` joined with a separator and cleaned; an empty element is
// left out, and two empty ones give "".
std::string joinPath(std::string_view a, std::string_view b);

}  // namespace pelwin::base
