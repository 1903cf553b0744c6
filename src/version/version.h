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
// nothing.
const std::optional<BuildInfo>& Embedded();

// The first 7 characters of the revision, "-dirty" when the tree was
// modified; empty without a revision.
std::string Commit(const std::optional<BuildInfo>& info = Embedded());
// "0.9.4 (abc1234)", or "0.9.4" without a commit.
std::string String(const std::optional<BuildInfo>& info = Embedded());
// The version of the dependency whose path is exactly `path`; empty when
// there is none.
std::string Module(std::string_view path, const std::optional<BuildInfo>& info = Embedded());

}  // namespace pelwin::version
