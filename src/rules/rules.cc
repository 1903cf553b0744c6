#include "rules/rules.h"

#include <mutex>

#include "diag/diag.h"
#include "profile/platform/platform.h"

namespace pelwin::rules {

void RegisterAll() {
  static std::once_flag once;
  std::call_once(once, [] {
    diag::RegisterGeneral();
    platform::Register();
  });
}

}  // namespace pelwin::rules
