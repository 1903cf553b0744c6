#include <mutex>

#include "profile/platform/platform.h"

namespace pelwin::platform {

void Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    diag::RegisterSession(casProblems1);
    diag::RegisterSession(casProblems2);
    diag::Register(ctxMalformed);
    diag::Register(ctxDenied);
    diag::Register(ctxSelectionError);
    diag::RegisterSession(ctxSessionChecks);
    diag::Register(csrfCheck);
    diag::RegisterSession(ssoLoginBounceChecks);
  });
}

}  // namespace pelwin::platform
