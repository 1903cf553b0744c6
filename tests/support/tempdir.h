// A fresh folder for one test, removed with everything in it at the end, and
// environment variables set for one test's scope.
#pragma once

#include <cstdlib>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace pelwin::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto p = base / ("pelwin-test-" + std::to_string(rd()));
      if (std::filesystem::create_directory(p, ec)) path_ = p.string();
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  bool empty() const { return std::filesystem::is_empty(path_); }

 private:
  std::string path_;
};

// Sets (or, with nullopt, removes) one variable and restores it on exit.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    old_ = get(name_);
    put(name_, value);
  }
  ~ScopedEnv() { put(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
#ifdef _WIN32
  // The program reads the wide environment on Windows; names and values
  // here are ASCII. An empty value removes the variable there.
  static std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  static std::optional<std::string> get(const std::string& name) {
    const wchar_t* v = ::_wgetenv(wide(name).c_str());
    if (v == nullptr) return std::nullopt;
    std::string out;
    for (; *v != 0; ++v) out.push_back(static_cast<char>(*v));
    return out;
  }
  static void put(const std::string& name, const std::optional<std::string>& value) {
    ::_wputenv_s(wide(name).c_str(), wide(value.value_or("")).c_str());
  }
#else
  static std::optional<std::string> get(const std::string& name) {
    if (const char* v = ::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
  }
  static void put(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
#endif

  std::string name_;
  std::optional<std::string> old_;
};

// The permission bits of a file or folder; -1 when it does not exist.
inline int modeOf(const std::string& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace pelwin::testing
