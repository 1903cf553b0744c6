// Selecting a flow with an enormous head in the inspector, on the offscreen
// platform: N request headers, a query of N parameters, or N cookies in a
// request and N Set-Cookie lines in its response with a finding for each.
// Prints the time from the
// selection until the pane is drawn, the resident memory it added and the
// peak on the way, then the same for opening the Raw tab and for going
// back to a small flow. One case per process, so that the memory figures
// are its own:
//
//   bench_heads headers|query|cookies N
//
// bench/heads.sh runs it for two builds side by side.
#include <QApplication>
#include <QTabWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ui/inspector.h"
#include "ui/theme.h"

namespace {

using namespace pelwin;
using Clock = std::chrono::steady_clock;

// Resident and peak resident memory of this process, in KiB.
long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::strtol(line.c_str() + std::string_view(field).size(), nullptr, 10);
  }
  return -1;
}
// Lets the peak start again from what is resident now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::shared_ptr<capture::Flow> small(int64_t id) {
  auto f = std::make_shared<capture::Flow>();
  f->ID = id;
  f->Scheme = "https";
  f->Req.Method = "GET";
  f->Req.Proto = "HTTP/1.1";
  f->Req.URL = *base::Url::parse("https://shop.example/cart?x=1");
  f->Req.Header.add("Accept", "*/*");
  f->Resp.StatusCode = 200;
  f->Resp.Proto = "HTTP/1.1";
  f->Resp.Header.add("Content-Type", "text/plain");
  f->Resp.Body = "ok";
  f->Duration = std::chrono::milliseconds(12);
  return f;
}

// A finding for each cookie set, as the cookie rules make them.
std::vector<diag::Issue> findings(const std::string& kind, int n) {
  std::vector<diag::Issue> out;
  if (kind != "cookies") return out;
  for (int i = 0; i < n; ++i) {
    out.push_back({.Code = "cookie.missing-secure", .Severity = diag::Warning,
                   .Detail = fmt::format("GET https://shop.example/cart?x=1: \"s{:06d}\" set without Secure on an "
                                         "https request", i),
                   .FlowID = 2, .Key = std::to_string(i)});
  }
  return out;
}

std::shared_ptr<capture::Flow> huge(int64_t id, const std::string& kind, int n) {
  auto f = small(id);
  if (kind == "headers") {
    for (int i = 0; i < n; ++i) f->Req.Header.add(fmt::format("X-Field-{:06d}", i), fmt::format("value-{}", i));
  } else if (kind == "query") {
    std::string url = "https://shop.example/search?";
    for (int i = 0; i < n; ++i) url += fmt::format("{}p{:06d}=v{}", i ? "&" : "", i, i);
    f->Req.URL = *base::Url::parse(url);
  } else {
    std::string cookie;
    for (int i = 0; i < n; ++i) cookie += fmt::format("{}c{:06d}=v{}", i ? "; " : "", i, i);
    f->Req.Header.add("Cookie", cookie);
    for (int i = 0; i < n; ++i) f->Resp.Header.add("Set-Cookie", fmt::format("s{:06d}=v{}; Path=/", i, i));
  }
  return f;
}

struct Step {
  double ms;
  long addedKiB, peakKiB;
};

template <class F>
Step measure(F&& f) {
  QApplication::processEvents();
  const long r0 = statusKiB("VmRSS:");
  resetPeak();
  const auto t0 = Clock::now();
  f();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return {ms, statusKiB("VmRSS:") - r0, statusKiB("VmHWM:") - r0};
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_heads headers|query|cookies N\n");
    return 2;
  }
  const std::string kind = argv[1];
  const int n = std::atoi(argv[2]);
  ui::SetThemeMode("light");
  ui::syncVariant();
  ui::installTheme();
  ui::Model model("127.0.0.1:8080");
  model.ApplySnapshot(std::vector<capture::FlowPtr>{small(1), huge(2, kind, n)}, findings(kind, n), {});
  auto view = ui::newInspector(model);
  view->resize(760, 700);
  view->show();
  auto select = [&](int64_t id) {
    model.SetSelected(id);
    view->Refresh();
    QApplication::processEvents();
    view->repaint();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  };
  select(1);
  const Step sel = measure([&] { select(2); });
  const Step raw = measure([&] {
    view->tabs()->setCurrentIndex(ui::inspectorView::kRaw);
    QApplication::processEvents();
    view->repaint();
  });
  const Step back = measure([&] {
    view->tabs()->setCurrentIndex(ui::inspectorView::kHeaders);
    select(1);
  });
  std::printf("%s %d: select %.0f ms +%ld MiB (peak +%ld MiB); raw tab %.0f ms +%ld MiB; back %.0f ms\n",
              kind.c_str(), n, sel.ms, sel.addedKiB / 1024, sel.peakKiB / 1024, raw.ms, raw.addedKiB / 1024, back.ms);
  return 0;
}
