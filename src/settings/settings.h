// The user's settings: one small JSON file in the program's configuration
// folder, read at start-up and written by the settings window. A damaged
// file never stops the program: reading it always yields usable settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace pelwin::settings {

struct Settings {
  int64_t SlowThresholdMS = 3000;        // "slowThresholdMs"
  int64_t ProxyPort = 8080;              // "proxyPort"
  std::vector<std::string> Passthrough;  // "passthrough": hosts tunnelled untouched
  std::string Theme = "system";          // "theme": "system", "light" or "dark"
  bool RedactExports = true;             // "redactExports"
  bool RemoveCAOnExit = false;           // "removeCaOnExit"

  // SlowThresholdMS as a duration.
  base::Duration SlowThreshold() const;
  // The first fault, as a fixed sentence naming the faulty value.
  base::Result<void> Validate() const;

  bool operator==(const Settings&) const = default;
};

Settings Default();

// <configuration folder>/pelwin/settings.json.
base::Result<std::string> DefaultPath();

// What Load gives: the settings to use, which are the defaults whenever
// `error` holds a failure, and that failure.
struct Loaded {
  Settings settings;
  base::Result<void> error;
};

// A missing file is no error. Anything that cannot be read, decoded or
// validated gives the defaults and an error beginning with the path.
Loaded Load(const std::string& path);

// Refuses invalid settings before touching the disk; otherwise creates the
// folder (0700) and writes the file (0600) in place.
base::Result<void> Save(const std::string& path, const Settings& s);

// The host names of a text field: pieces between commas and line breaks,
// trimmed, empty ones dropped.
std::vector<std::string> ParseHosts(std::string_view text);

}  // namespace pelwin::settings
