#include <atomic>
#include <mutex>

#include "diag/diag.h"
#include "diag/rules.h"

namespace pelwin::diag {
namespace {

std::vector<Detector>& detectors() {
  static std::vector<Detector> list;
  return list;
}

std::vector<SessionDetector>& sessionDetectors() {
  static std::vector<SessionDetector> list;
  return list;
}

std::atomic<int64_t> slowThreshold{0};

constexpr base::Duration kDefaultSlow = std::chrono::seconds(3);

}  // namespace

std::string_view String(Severity s) {
  switch (s) {
    case Warning: return "WARN";
    case Error: return "ERROR";
    default: return "INFO";
  }
}

void Register(Detector d) { detectors().push_back(std::move(d)); }

void RegisterSession(SessionDetector d) { sessionDetectors().push_back(std::move(d)); }

std::vector<Issue> Run(const capture::Flow& f, const session::Session& s) {
  std::vector<Issue> out;
  for (const Detector& d : detectors()) {
    std::vector<Issue> got = d(f, s);
    out.insert(out.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
  }
  return out;
}

std::vector<Issue> RunSession(const session::Session& s) {
  std::vector<Issue> out;
  for (const SessionDetector& d : sessionDetectors()) {
    std::vector<Issue> got = d(s);
    out.insert(out.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
  }
  return out;
}

void RegisterGeneral() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterSession(affinityFlip);
    Register(cacheProblems);
    RegisterSession(cookieProblems);
    Register(upstreamFailed);
    Register(slowResponse);
    Register(headerRewrite);
    Register(jsonMalformed);
    Register(redirectSingle);
    RegisterSession(redirectLoop);
    Register(websocketUpgrade);
  });
}

void SetSlowThreshold(base::Duration d) { slowThreshold.store(d.count(), std::memory_order_relaxed); }

base::Duration SlowThreshold() {
  int64_t v = slowThreshold.load(std::memory_order_relaxed);
  return v <= 0 ? kDefaultSlow : base::Duration(v);
}

std::string urlString(const std::optional<base::Url>& u) { return u ? u->string() : "(no url)"; }

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace pelwin::diag
