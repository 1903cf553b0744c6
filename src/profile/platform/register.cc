#include <mutex>

#include "profile/platform/platform.h"
#include "profile/platform/vocab.h"

namespace pelwin::platform {

void Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    diag::RegisterSession(casProblems1, casProblems1State);
    diag::RegisterSession(casProblems2, casProblems2State);
    diag::Register(ctxMalformed);
    diag::Register(ctxDenied);
    diag::Register(ctxSelectionError);
    diag::RegisterSession(ctxSessionChecks, ctxSessionChecksState);
    diag::Register(csrfCheck);
    diag::RegisterSession(ssoLoginBounceChecks, ssoLoginBounceChecksState);
  });
}

}  // namespace pelwin::platform
