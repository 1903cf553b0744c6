#include "ui/model/settingsform.h"

#include "base/ints.h"
#include "base/quote.h"
#include "base/strings.h"

namespace pelwin::ui {

base::Result<settings::Settings> settingsFromForm(const settings::Settings& base, std::string_view threshold,
                                                  std::string_view port, std::string_view hosts,
                                                  std::string_view theme, bool redact) {
  auto ms = base::parseInt(base::trimSpace(threshold));
  if (!ms) return base::failf("slow threshold: {} is not a number of milliseconds", base::quote(threshold));
  auto p = base::parseInt(base::trimSpace(port));
  if (!p) return base::failf("proxy port: {} is not a number", base::quote(port));
  settings::Settings s = base;
  s.SlowThresholdMS = *ms;
  s.ProxyPort = *p;
  s.Passthrough = settings::ParseHosts(hosts);
  s.Theme = base::toLower(theme);
  s.RedactExports = redact;
  if (auto ok = s.Validate(); !ok) return base::fail(ok.error());
  return s;
}

}  // namespace pelwin::ui
