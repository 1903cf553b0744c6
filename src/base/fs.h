// Files as the program keeps them: errors read "op path: cause" with the
// system's lower-case cause text, and files that must not be seen half
// written go through a temporary file and a rename.
#pragma once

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
// Creates or truncates `path`; a new file gets `mode`, an existing one keeps
// its own.
Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode);
// As writeFile, and on the disk before it returns.
Result<void> writeFileSynced(const std::string& path, std::string_view data, mode_t mode);
// Puts `from` in the place of `to` in one step, replacing a file that is
// there; the error reads "rename <from> <to>: <cause>".
Result<void> replaceFile(const std::string& from, const std::string& to);
// Writes a temporary file beside `path` with `mode`, flushes it to disk and
// renames it over `path`, so readers see the old or the new content and the
// file ends up with `mode` whatever it had before.
Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);
// Creates `path` and its missing parents with `mode`; an existing folder is
// left as it is.
Result<void> mkdirAll(const std::string& path, mode_t mode);
// Removes a file, or an empty folder in its place; a missing one is
// reported with kNotExist.
Result<void> removeFile(const std::string& path);
bool fileExists(const std::string& path);

// A file written piece by piece as a writer hands the pieces over, nothing
// buffered here. Errors read "open path: ...", "write path: ...", "close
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
