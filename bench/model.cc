// The window's refresh path through the view model: the capture of
// window_capture.h applied as one snapshot and then asked for what the
// panels show. The window does one such pass for every store change. The
// Diagnostics and Hosts tabs' part of that pass is measured on their
// widgets, offscreen.
//
// "allocs" counts the allocations of one iteration, to show that none grows
// with flows times issues.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ui/diagpanel.h"
#include "ui/hostpanel.h"
#include "window_capture.h"
#include "ui/model/model.h"
#include "ui/theme.h"

namespace {
std::atomic<int64_t> allocations{0};
}

// GCC takes the replaced operator new for its built-in one and warns that
// free() does not match it; both are ours here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using pelwin::bench::Capture;
using pelwin::bench::capture;
using pelwin::ui::Model;

constexpr const char* kFilter = "svc -status:200 -host:static";

Model& loaded() {
  static Model m("127.0.0.1:8080");
  static bool once = [] {
    const Capture& c = capture();
    m.ApplySnapshot(c.flows, c.issues, c.sessions);
    return true;
  }();
  (void)once;
  return m;
}

void counters(benchmark::State& state, int64_t allocsBefore) {
  const Capture& c = capture();
  state.counters["flows"] = double(c.flows.size());
  state.counters["issues"] = double(c.issues.size());
  state.counters["sessions"] = double(c.sessions.size());
  state.counters["allocs"] = double(allocations.load() - allocsBefore) / double(state.iterations());
}

void BM_ApplySnapshot(benchmark::State& state) {
  const Capture& c = capture();
  Model m("127.0.0.1:8080");
  m.ApplySnapshot(c.flows, c.issues, c.sessions);
  const int64_t before = allocations.load();
  for (auto _ : state) m.ApplySnapshot(c.flows, c.issues, c.sessions);
  counters(state, before);
}
BENCHMARK(BM_ApplySnapshot)->Unit(benchmark::kMicrosecond);

// The first snapshot of a capture (a session file opened): every record is
// new to the model, which derives its texts once.
void BM_ApplyFirstSnapshot(benchmark::State& state) {
  const Capture& c = capture();
  const int64_t before = allocations.load();
  for (auto _ : state) {
    Model m("127.0.0.1:8080");
    m.ApplySnapshot(c.flows, c.issues, c.sessions);
  }
  counters(state, before);
}
BENCHMARK(BM_ApplyFirstSnapshot)->Unit(benchmark::kMicrosecond);

// A snapshot of a full store after `k` flows arrived: as many records left,
// and the model held the last reference to them. The frame of a busy capture
// pays this for every flow that arrived since the last one.
void BM_ApplyArrivals(benchmark::State& state) {
  const Capture& c = capture();
  const size_t k = static_cast<size_t>(state.range(0));
  const size_t n = c.flows.size();
  std::vector<pelwin::ui::FlowPtr> held;
  held.reserve(n);
  for (const pelwin::ui::FlowPtr& f : c.flows) held.push_back(std::make_shared<pelwin::capture::Flow>(*f));
  Model m("127.0.0.1:8080");
  m.ApplySnapshot(pelwin::ui::FlowList(held), c.issues, c.sessions);
  int64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<pelwin::ui::FlowPtr> window(held.begin() + k, held.end());
    for (size_t i = 0; i < k; ++i, ++next) {
      auto f = std::make_shared<pelwin::capture::Flow>(*c.flows[next % n]);
      f->ID = 100000 + next;
      window.push_back(std::move(f));
    }
    held = window;
    pelwin::ui::FlowList list(std::move(window));
    state.ResumeTiming();
    m.ApplySnapshot(std::move(list), c.issues, c.sessions);
  }
}
BENCHMARK(BM_ApplyArrivals)->Arg(40)->Arg(400)->Unit(benchmark::kMicrosecond);

// The flow list's rows: a filter of three words and a sort column.
void BM_ListFlows(benchmark::State& state) {
  Model& m = loaded();
  m.SetFilter(state.range(0) ? kFilter : "");
  while (m.Sort().first != pelwin::ui::SortCol(state.range(1))) m.CycleSort(pelwin::ui::SortCol(state.range(1)));
  const int64_t before = allocations.load();
  size_t shown = 0;
  for (auto _ : state) shown = m.ListFlows().size();
  counters(state, before);
  state.counters["shown"] = double(shown);
}
BENCHMARK(BM_ListFlows)
    ->ArgNames({"filter", "sort"})
    ->Args({0, pelwin::ui::SortNone})
    ->Args({1, pelwin::ui::SortNone})
    ->Args({1, pelwin::ui::SortSeverity})
    ->Args({1, pelwin::ui::SortResource})
    ->Args({0, pelwin::ui::SortResource})
    ->Args({0, pelwin::ui::SortTime})
    ->Unit(benchmark::kMicrosecond);

void BM_IssueGroups(benchmark::State& state) {
  Model& m = loaded();
  const int64_t before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(m.IssueGroups());
  counters(state, before);
}
BENCHMARK(BM_IssueGroups)->Unit(benchmark::kMicrosecond);

void BM_Hosts(benchmark::State& state) {
  Model& m = loaded();
  const int64_t before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(m.Hosts());
  counters(state, before);
}
BENCHMARK(BM_Hosts)->Unit(benchmark::kMicrosecond);

// One refresh's worth: the snapshot taken in, the filtered and sorted rows,
// the Diagnostics and Hosts tabs, the status bar's counts.
void BM_FullPass(benchmark::State& state) {
  const Capture& c = capture();
  Model m("127.0.0.1:8080");
  m.SetFilter(kFilter);
  m.CycleSort(pelwin::ui::SortSeverity);
  m.ToggleMuted("cookie.jar-mismatch");
  const int64_t before = allocations.load();
  for (auto _ : state) {
    m.ApplySnapshot(c.flows, c.issues, c.sessions);
    benchmark::DoNotOptimize(m.ListFlows());
    benchmark::DoNotOptimize(m.IssueGroups());
    benchmark::DoNotOptimize(m.Hosts());
    benchmark::DoNotOptimize(m.ErrorCount() + m.WarnCount() + m.HostCount() + m.SessionCount() + m.FlowCount());
  }
  counters(state, before);
}
BENCHMARK(BM_FullPass)->Unit(benchmark::kMicrosecond);

// The two tabs' part of one refresh, as the window does it: the groups and
// the host summaries derived once for the frame, every row in view refilled.
// paint adds the repaint that follows, at the left pane's size in a window
// of the default size: 1 the Diagnostics tab, 2 the Hosts tab, 3 both (the
// window paints only the tab in front).
void BM_PanelsRefresh(benchmark::State& state) {
  Model& m = loaded();
  m.SetFilter(kFilter);
  const int64_t paint = state.range(0);
  auto diag = pelwin::ui::newDiagPanel(m, {});
  auto hosts = pelwin::ui::newHostPanel(m, {});
  QImage canvas(400, 600, QImage::Format_ARGB32_Premultiplied);
  for (QWidget* w : {diag->widget(), hosts->widget()}) {
    w->resize(canvas.size());
    w->show();
  }
  QApplication::processEvents();
  const int64_t before = allocations.load();
  for (auto _ : state) {
    pelwin::ui::Frame frame(m);
    diag->refresh(frame);
    hosts->refresh(frame);
    if (paint & 1) {
      QPainter p(&canvas);
      diag->widget()->render(&p);
    }
    if (paint & 2) {
      QPainter p(&canvas);
      hosts->widget()->render(&p);
    }
  }
  counters(state, before);
  state.counters["groups"] = double(m.IssueGroups().size());
  state.counters["hosts"] = double(m.Hosts().size());
  state.counters["rows"] = double(diag->rows().size() + hosts->rows().size());
  m.SetFilter("");
}
BENCHMARK(BM_PanelsRefresh)->ArgName("paint")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  pelwin::ui::syncVariant();
  pelwin::ui::installTheme();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
