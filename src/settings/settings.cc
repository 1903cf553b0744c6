#include "settings/settings.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/strings.h"

namespace pelwin::settings {
namespace {

bool oneOf(std::string_view s, std::initializer_list<std::string_view> options) {
  for (std::string_view o : options) {
    if (s == o) return true;
  }
  return false;
}

}  // namespace

Settings Default() { return Settings{}; }

base::Duration Settings::SlowThreshold() const {
  // A product beyond the range wraps, as duration arithmetic does elsewhere;
  // the threshold then reads as non-positive and the default applies.
  auto ns = static_cast<uint64_t>(SlowThresholdMS) * uint64_t{1'000'000};
  return base::Duration(static_cast<int64_t>(ns));
}

base::Result<void> Settings::Validate() const {
  if (SlowThresholdMS <= 0) return base::fail("slow threshold must be at least 1 ms");
  if (ProxyPort <= 0 || ProxyPort > 65535) return base::failf("proxy port {} is outside 1-65535", ProxyPort);
  if (!oneOf(Theme, {"system", "light", "dark"})) {
    return base::failf("theme {} is not system, light or dark", base::quote(Theme));
  }
  for (const std::string& h : Passthrough) {
    if (h.find_first_of(" \t/:") != std::string::npos) {
      return base::failf("passthrough host {} must be a bare host name", base::quote(h));
    }
  }
  return {};
}

base::Result<std::string> DefaultPath() {
  auto dir = base::userConfigDir();
  if (!dir) return base::fail(dir.error());
  return base::joinPath(base::joinPath(*dir, "pelwin"), "settings.json");
}

Loaded Load(const std::string& path) {
  auto data = base::readSmallFile(path);
  if (!data) {
    if (data.error().is(base::kNotExist)) return {Default(), {}};
    return {Default(), base::fail(data.error())};
  }
  Settings s = Default();
  base::json::Reader r(*data);
  r.record({
      {"slowThresholdMs", s.SlowThresholdMS},
      {"proxyPort", s.ProxyPort},
      {"passthrough", s.Passthrough},
      {"theme", s.Theme},
      {"redactExports", s.RedactExports},
      {"removeCaOnExit", s.RemoveCAOnExit},
  });
  if (auto ok = r.finish(); !ok) return {Default(), base::fail(base::wrap(path, ok.error()))};
  if (auto ok = s.Validate(); !ok) return {Default(), base::fail(base::wrap(path, ok.error()))};
  return {std::move(s), {}};
}

base::Result<void> Save(const std::string& path, const Settings& s) {
  if (auto ok = s.Validate(); !ok) return ok;
  std::string doc;
  {
    base::json::Writer w(doc, {.indent = "  "});
    w.beginObject()
        .member("slowThresholdMs", s.SlowThresholdMS)
        .member("proxyPort", s.ProxyPort)
        .key("passthrough")
        .beginArray();
    for (const std::string& h : s.Passthrough) w.string(h);
    w.endArray()
        .member("theme", s.Theme)
        .member("redactExports", s.RedactExports)
        .member("removeCaOnExit", s.RemoveCAOnExit)
        .endObject()
        .lineFeed();
    if (auto ok = w.finish(); !ok) return ok;
  }
  if (auto ok = base::mkdirAll(base::dirName(path), 0700); !ok) return ok;
  // Through a temporary file, so that a failed save leaves the old
  // settings whole; a file the user linked or gave other permissions stays
  // what it is.
  return base::writeFileAtomic(path, doc, 0600, {.rule = base::ModeRule::keep});
}

std::vector<std::string> ParseHosts(std::string_view text) {
  std::vector<std::string> hosts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(",\n\r", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = base::trimSpace(text.substr(start, end - start));
    if (!piece.empty()) hosts.emplace_back(piece);
    start = end + 1;
  }
  return hosts;
}

}  // namespace pelwin::settings
