#include "version/version.h"

namespace pelwin::version {

namespace detail {

// Replaced by the executable's generated definition: a library cannot name a
// source that only one program compiles, and a test or benchmark linked
// against a revision would relink at every commit.
[[gnu::weak]] std::vector<BuildSetting> recordedSettings() { return {}; }

}  // namespace detail

const std::optional<BuildInfo>& Embedded() {
  static const std::optional<BuildInfo> info = BuildInfo{detail::recordedSettings(), detail::recordedDeps()};
  return info;
}

std::string Commit(const std::optional<BuildInfo>& info) {
  if (!info) return "";
  std::string revision, suffix;
  for (const BuildSetting& s : info->settings) {
    if (s.key == "vcs.modified" && s.value == "true") suffix = "-dirty";
    if (s.key == "vcs.revision") revision = s.value;
  }
  if (revision.size() > 7) revision.resize(7);
  if (revision.empty()) return "";
  return revision + suffix;
}

std::string String(const std::optional<BuildInfo>& info) {
  std::string out(Semver);
  std::string commit = Commit(info);
  if (!commit.empty()) out += " (" + commit + ")";
  return out;
}

std::string Module(std::string_view path, const std::optional<BuildInfo>& info) {
  if (!info) return "";
  for (const Dependency& d : info->deps) {
    if (d.path == path) return d.version;
  }
  return "";
}

}  // namespace pelwin::version
