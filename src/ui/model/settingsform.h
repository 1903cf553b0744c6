// The settings window's form turned into settings: the typed texts parsed,
// the choices taken over, and the whole checked before anything is saved.
#pragma once

#include <string_view>

#include "base/error.h"
#include "settings/settings.h"

namespace pelwin::ui {

// `base` with the form's threshold, port, passthrough hosts, theme choice
// ("System", "Light", "Dark") and redaction default; every other field
// keeps its value. Fails on a number that does not parse (quoting the text
// as typed) and on the first fault Validate finds; the caller then keeps
// `base`.
base::Result<settings::Settings> settingsFromForm(const settings::Settings& base, std::string_view threshold,
                                                  std::string_view port, std::string_view hosts,
                                                  std::string_view theme, bool redact);

}  // namespace pelwin::ui
