// The desktop mode's part that needs no window: the settings in force and
// how the settings window's changes reach the proxy and the store.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "settings/settings.h"
#include "source/proxy/allowlist.h"
#include "store/store.h"

namespace pelwin::cli {

struct guiSettings {
  // A copy of the loaded settings, replaced by every successful apply; read
  // at shutdown.
  settings::Settings current;
  // Where they are saved; empty when the configuration folder is unknown,
  // and then nothing is saved.
  std::string path;
  std::shared_ptr<proxy::Allowlist> allow;
  std::shared_ptr<store::Store> store;
};

// Saves `s` (nothing is applied when that fails), makes it the settings in
// force, replaces the passthrough list, and when the slow threshold changed
// sets it and re-runs the detectors over the stored flows. The port is not
// applied: the listener keeps its address until the next start.
base::Result<void> applySettings(guiSettings& g, const settings::Settings& s);

// The line the desktop mode prints once its proxy listens at `addr`; it
// names the window's computer button only where the button is shown, on a
// system the program can route.
std::string startLine(std::string_view addr, bool routing);

}  // namespace pelwin::cli
