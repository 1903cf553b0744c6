// The inspector with large bodies, on the offscreen platform: selecting a
// flow with a 10 MiB body while the Body tab is shown (the tabs are built
// again and drawn), and opening the Raw tab of such a flow until its first
// screen is drawn. Goals for a binary body: under 50 ms and under 200 ms.
#include <QApplication>
#include <QTabWidget>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "flows.h"
#include "ui/inspector.h"
#include "ui/textview.h"
#include "ui/theme.h"

namespace {

using namespace pelwin;

// A 10 MiB body: random bytes, or lines of JSON text.
capture::FlowPtr bigFlow(int64_t id, bool text) {
  auto f = std::make_shared<capture::Flow>();
  f->ID = id;
  f->Scheme = "https";
  f->Req.Method = "GET";
  f->Req.URL = *base::Url::parse("https://cdn.example/blob-" + std::to_string(id) + ".bin?v=3");
  f->Req.Header.add("Accept", "*/*");
  f->Req.Header.add("User-Agent", "curl/7.88.1");
  f->Resp.StatusCode = 200;
  f->Resp.Proto = "HTTP/1.1";
  f->Resp.Header.add("Content-Type", text ? "application/x-ndjson" : "application/octet-stream");
  f->Resp.Header.add("Content-Length", "10485760");
  std::mt19937 rng(static_cast<unsigned>(id));
  if (text) {
    while (f->Resp.Body.size() < (10u << 20)) {
      f->Resp.Body += R"({"id":)" + std::to_string(rng()) + R"(,"name":"item","tags":["a","b"],"ok":true})" + "\n";
    }
    f->Resp.Body.resize(10 << 20);
  } else {
    f->Resp.Body.resize(10 << 20);
    for (char& c : f->Resp.Body) c = static_cast<char>(rng());
  }
  f->Timing = {.DNS = std::chrono::milliseconds(3), .Wait = std::chrono::milliseconds(40),
               .Receive = std::chrono::milliseconds(900)};
  f->Duration = std::chrono::milliseconds(943);
  return f;
}

struct Pane {
  ui::Model model{"127.0.0.1:8080"};
  std::unique_ptr<ui::inspectorView> view;

  explicit Pane(bool text) {
    ui::SetThemeMode("light");
    ui::syncVariant();
    ui::installTheme();
    model.ApplySnapshot(std::vector<capture::FlowPtr>{bigFlow(1, text), bigFlow(2, text)}, {}, {});
    view = ui::newInspector(model);
    view->resize(760, 700);
    view->show();
    QApplication::processEvents();
  }
  // The selection as the window makes it, until the pane is drawn and the
  // contents it replaced are gone.
  void select(int64_t id) {
    model.SetSelected(id);
    view->Refresh();
    QApplication::processEvents();
    view->repaint();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

// Argument 0: a binary body; 1: a text body.
void BM_SelectBigFlowBodyTab(benchmark::State& state) {
  Pane p(state.range(0) != 0);
  p.view->tabs()->setCurrentIndex(ui::inspectorView::kBody);
  int64_t id = 1;
  p.select(id);
  for (auto _ : state) {
    id = 3 - id;
    p.select(id);
  }
}
BENCHMARK(BM_SelectBigFlowBodyTab)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_OpenRawTabOfBigFlow(benchmark::State& state) {
  Pane p(state.range(0) != 0);
  int64_t id = 1;
  for (auto _ : state) {
    state.PauseTiming();
    p.view->tabs()->setCurrentIndex(ui::inspectorView::kBody);
    id = 3 - id;
    p.select(id);
    state.ResumeTiming();
    p.view->tabs()->setCurrentIndex(ui::inspectorView::kRaw);
    QApplication::processEvents();
    p.view->rawText()->viewport()->repaint();
  }
}
BENCHMARK(BM_OpenRawTabOfBigFlow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

// A refresh that finds the selected flow's content unchanged, as after
// every store change that leaves it alone, with 5000 flows in the model:
// only the head line is written again.
void BM_RefreshUnchanged(benchmark::State& state) {
  ui::Model model("127.0.0.1:8080");
  std::vector<capture::FlowPtr> flows;
  std::vector<diag::Issue> issues;
  for (int64_t id = 1; id <= 5000; ++id) {
    flows.push_back(bench::makeFlow(id));
    issues.push_back({.Code = "cache.no-validator", .Severity = diag::Warning, .Detail = "GET x", .FlowID = id});
  }
  model.ApplySnapshot(flows, issues, {});
  model.SetSelected(2500);
  auto view = ui::newInspector(model);
  view->resize(760, 700);
  view->show();
  view->Refresh();
  QApplication::processEvents();
  for (auto _ : state) view->Refresh();
  if (view->builds() != 1) state.SkipWithError("the tabs were built again");
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
