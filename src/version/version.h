// The release number and the version text users see, and the build
// information recorded when the executable was built (the source revision
// and whether the tree had uncommitted changes, the versions of the
// libraries it was built with).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelwin::version {

inline constexpr std::string_view Semver = "0.9.4";

// What the program was built for and with: the operating system and the
// processor as release files name them, and the compiler.
#if defined(_WIN32)
inline constexpr std::string_view OS = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view OS = "darwin";
#else
inline constexpr std::string_view OS = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view Arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view Arch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view Arch = "386";
#else
inline constexpr std::string_view Arch = "unknown";
#endif

#if defined(__clang__)
inline constexpr std::string_view Toolchain = "clang " __clang_version__;
#elif defined(__GNUC__)
inline constexpr std::string_view Toolchain = "g++ " __VERSION__;
#else
inline constexpr std::string_view Toolchain = "unknown compiler";
#endif

struct BuildSetting {
  std::string key;  // "vcs.revision", "vcs.modified"
  std::string value;
};

struct Dependency {
  std::string path;
  std::string version;
};

struct BuildInfo {
  std::vector<BuildSetting> settings;
  std::vector<Dependency> deps;
};

// What this executable was built with; absent in a build that recorded
// nothing. Only the program itself carries the source revision: in every
// other program linking this library the settings are empty.
const std::optional<BuildInfo>& Embedded();

namespace detail {
// Generated: the versions of the libraries, made when the build is
// configured, and the revision, made at every build into a source of the
// executable alone (elsewhere an empty default stands in).
std::vector<Dependency> recordedDeps();
std::vector<BuildSetting> recordedSettings();
}  // namespace detail

// The first 7 characters of the revision, "-dirty" when the tree was
// modified; empty without a revision.
std::string Commit(const std::optional<BuildInfo>& info = Embedded());
// "0.9.4 (abc1234)", or "0.9.4" without a commit.
std::string String(const std::optional<BuildInfo>& info = Embedded());
// The version of the dependency whose path is exactly `path`; empty when
// there is none.
std::string Module(std::string_view path, const std::optional<BuildInfo>& info = Embedded());

}  // namespace pelwin::version
