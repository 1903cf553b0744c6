// The flow list over the capture of window_capture.h: computing its rows,
// one refresh of the list as the window runs it after every store change
// (rows computed, handed to the view, the rows in sight painted), and a
// scroll through the whole list a page at a time. The window's refresh has
// about 4 ms for everything it redraws.
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>

#include "ui/flowlist.h"
#include "ui/model/listrows.h"
#include "ui/theme.h"
#include "window_capture.h"

namespace {

using pelwin::ui::Model;

// The model in the shape the benchmark names: flat, or grouped with every
// session open.
Model& loaded(bool grouped) {
  static Model m("127.0.0.1:8080");
  static bool once = [] {
    const pelwin::bench::Capture& c = pelwin::bench::capture();
    m.ApplySnapshot(c.flows, c.issues, c.sessions);
    return true;
  }();
  (void)once;
  m.SetGrouped(grouped);
  for (const pelwin::store::SessionInfo& s : m.Sessions()) {
    if (grouped) m.EnsureExpanded(s.ID);
  }
  return m;
}

void BM_ListRows(benchmark::State& state) {
  Model& m = loaded(state.range(0) != 0);
  size_t rows = 0;
  for (auto _ : state) rows = pelwin::ui::listRows(m).size();
  state.counters["rows"] = double(rows);
}
BENCHMARK(BM_ListRows)->ArgName("grouped")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The list and its header in a window of the main window's list size.
struct Shown {
  std::unique_ptr<pelwin::ui::flowListPane> pane;
  QWidget box;
  QListView* view = nullptr;

  explicit Shown(Model& m) {
    pane = pelwin::ui::newFlowList(m, {.onSelect = [&m](int64_t id) { m.SetSelected(id); }});
    auto* l = new QVBoxLayout(&box);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(pane->header());
    l->addWidget(pane->list());
    box.resize(400, 640);
    box.show();
    view = static_cast<QListView*>(pane->list());
    refresh(m);
    QApplication::processEvents();
  }
  void refresh(Model& m) {
    pelwin::ui::Frame frame(m);
    pane->refresh(frame);
    pane->restyleHeader(m.Sort().first, m.Sort().second);
    view->viewport()->repaint();
  }
};

void BM_Refresh(benchmark::State& state) {
  Model& m = loaded(state.range(0) != 0);
  m.SetSelected(2500);
  Shown s(m);
  for (auto _ : state) s.refresh(m);
  state.counters["rows"] = double(s.view->model()->rowCount());
}
BENCHMARK(BM_Refresh)->ArgName("grouped")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Top to bottom, one page at a time, every page painted.
void BM_ScrollWholeList(benchmark::State& state) {
  Model& m = loaded(state.range(0) != 0);
  Shown s(m);
  QScrollBar* bar = s.view->verticalScrollBar();
  int pages = 0;
  for (auto _ : state) {
    pages = 0;
    for (int v = 0;; v += bar->pageStep()) {
      bar->setValue(v);
      s.view->viewport()->repaint();
      ++pages;
      if (v >= bar->maximum()) break;
    }
  }
  state.counters["pages"] = double(pages);
  // Seconds per page painted.
  state.counters["page"] =
      benchmark::Counter(double(pages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScrollWholeList)->ArgName("grouped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  pelwin::ui::SetThemeMode("dark");
  pelwin::ui::syncVariant();
  pelwin::ui::installTheme();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
