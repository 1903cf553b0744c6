// The main window's refresh path over a full store of 5000 flows, on Qt's
// offscreen platform: one refresh (the store's snapshot, the model, every
// pane that exists) alone and with the repaint it causes; an import of 5000
// flows on the GUI thread from the first Add until the window has redrawn;
// a session file of 5000 synthetic flows opened through the File menu's
// action (the file picker answering at once) until the window has drawn it;
// and live capture at 2000 and 20000 flows a second: the lag from a change
// to the frame that shows it.
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "flows.h"
#include "rules/rules.h"
#include "store/store.h"
#include "base/fs.h"
#include "ui/app.h"
#include "ui/model/files.h"
#include "ui/post.h"

namespace {

using pelwin::bench::makeFlow;
using pelwin::store::Store;
using pelwin::ui::App;
using Clock = std::chrono::steady_clock;

constexpr int kFlows = 5000;

struct Window {
  std::shared_ptr<Store> st = std::make_shared<Store>(kFlows);
  std::unique_ptr<App> app;

  explicit Window(bool filled) {
    if (filled) {
      for (int64_t id = 1; id <= kFlows; ++id) st->Add(makeFlow(id));
    }
    app = App::New(st, "127.0.0.1:8080", nullptr, nullptr);
    pelwin::ui::Config cfg;
    cfg.Settings.Theme = "light";
    app->Configure(cfg);
    app->refreshFromStore();
    app->window()->show();
    settle();
  }
  ~Window() {
    app.reset();
    pelwin::ui::drainPosted();
  }
  void settle() {
    pelwin::ui::drainPosted();
    QApplication::processEvents();
  }
};

void BM_Refresh(benchmark::State& state) {
  Window w(true);
  for (auto _ : state) w.app->refreshFromStore();
  state.counters["flows"] = w.app->model().FlowCount();
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);

// The two parts of it: the store's snapshot, and the window's own work on
// the model and the panes.
void BM_StoreSnapshot(benchmark::State& state) {
  Window w(true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.st->Snapshot());
  }
}
BENCHMARK(BM_StoreSnapshot)->Unit(benchmark::kMillisecond);

void BM_RefreshWithoutSnapshot(benchmark::State& state) {
  Window w(true);
  for (auto _ : state) w.app->refresh();
}
BENCHMARK(BM_RefreshWithoutSnapshot)->Unit(benchmark::kMillisecond);

// The refresh and the whole window painted again, as after a palette change.
void BM_RefreshAndPaint(benchmark::State& state) {
  Window w(true);
  for (auto _ : state) {
    w.app->refreshFromStore();
    w.app->window()->repaint();
  }
}
BENCHMARK(BM_RefreshAndPaint)->Unit(benchmark::kMillisecond);

// As when a HAR file of 5000 flows is imported: the flows are added on the
// GUI thread, one after the other, and the window then catches up.
void BM_Import5000(benchmark::State& state) {
  Window w(false);
  for (auto _ : state) {
    state.PauseTiming();
    w.st->Clear();
    w.settle();
    std::vector<std::shared_ptr<pelwin::capture::Flow>> flows;
    for (int64_t id = 1; id <= kFlows; ++id) flows.push_back(makeFlow(id));
    state.ResumeTiming();
    for (auto& f : flows) w.st->Add(std::move(f));
    pelwin::ui::drainPosted();
    QApplication::processEvents();  // the repaint
  }
  state.counters["shown"] = w.app->model().FlowCount();
}
BENCHMARK(BM_Import5000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The File menu's "Open session…" triggered, until the window has drawn
// the last flow, over a session file of 5000 synthetic flows (the ones the
// other figures here use, saved by SaveSession beforehand): the file read
// and decoded, the store refilled one flow after the other, the refresh and
// the repaint. The file picker is replaced by one that answers the file's
// path at once, so no dialog and no waiting on a user are in the figure.
void BM_FileMenuOpenSession5000Synthetic(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() / "pelwin-bench-session.har").string();
  {
    Store full(kFlows);
    for (int64_t id = 1; id <= kFlows; ++id) full.Add(makeFlow(id));
    auto file = pelwin::base::OutFile::create(path);
    if (!file || !pelwin::ui::SaveSession(full, [&](std::string_view p) { return file->write(p); }) || !file->close()) {
      state.SkipWithError("cannot write the session file");
      return;
    }
  }
  state.counters["file_mb"] = double(std::filesystem::file_size(path)) / 1e6;
  Window w(false);
  w.app->setPicker([&](QWidget*, const pelwin::ui::pick&, pelwin::ui::pickDone done) { done(path, true); });
  QAction* open = nullptr;
  for (QAction* menu : w.app->window()->menuBar()->actions()) {
    if (menu->text() != "File" || !menu->menu()) continue;
    for (QAction* a : menu->menu()->actions()) {
      if (a->text() == QString::fromUtf8("Open session\u2026")) open = a;
    }
  }
  if (!open) {
    state.SkipWithError("no Open session\u2026 in the File menu");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    w.st->Clear();
    w.settle();
    state.ResumeTiming();
    open->trigger();
    pelwin::ui::drainPosted();
    w.app->window()->repaint();
  }
  state.counters["shown"] = w.app->model().FlowCount();
  if (w.app->model().StatusMsg().rfind("opened 5000 flows from ", 0) != 0) state.SkipWithError("not opened");
  std::remove(path.c_str());
}
BENCHMARK(BM_FileMenuOpenSession5000Synthetic)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A producer adds flows to a full store at a steady rate (the argument,
// flows a second) for two seconds while the GUI thread runs its event
// loop. For every flow: the lag from the end of its Add (the store holds
// it) until the window has drawn a frame that holds it, and how many
// frames ended in between without it. With at most one refresh job queued
// that is never more than one: the frame that was running when the flow
// came. The window draws at most one frame per display frame, and under a
// sustained capture no more often than keeps the GUI thread half busy,
// so the lag stays within one gap between frames (at most 100 ms) and one
// refresh.
void BM_LiveCapture(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  constexpr int kSeconds = 2;
  const int adds = rate * kSeconds;
  for (auto _ : state) {
    Window w(true);
    std::vector<std::shared_ptr<pelwin::capture::Flow>> flows;
    flows.reserve(adds);
    for (int i = 0; i < adds; ++i) flows.push_back(makeFlow(kFlows + 1 + i));
    std::vector<std::atomic<int64_t>> addedAt(adds);  // ns after start
    std::atomic<bool> done{false};
    const Clock::time_point start = Clock::now();
    auto since = [&] { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count(); };
    std::thread producer([&] {
      for (int i = 0; i < adds; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1000000 / rate));
        w.st->Add(std::move(flows[i]));
        // The store holds it from here on.
        addedAt[i].store(since());
      }
      done = true;
    });
    // When each frame was seen to end, and what it showed.
    std::vector<int64_t> endedAt;
    std::vector<int64_t> shownAt(adds);
    int64_t shown = kFlows;  // the highest flow number the model holds
    while (!done || shown < kFlows + adds) {
      // Sleeps until the next event (a posted frame, its timer), as the
      // window's own loop does: polling here would count as the window's
      // work and space its frames further apart.
      QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      const pelwin::ui::FlowList visible = w.app->model().VisibleFlows();
      const int64_t last = visible.empty() ? 0 : visible[visible.size() - 1]->ID;
      if (last <= shown) continue;
      const int64_t now = since();
      endedAt.push_back(now);
      for (int64_t id = shown + 1; id <= last; ++id) shownAt[id - kFlows - 1] = now;
      shown = last;
    }
    producer.join();
    const double seconds = double(since()) / 1e9;
    std::vector<double> lags(adds);
    int64_t behind = 0;
    for (int i = 0; i < adds; ++i) {
      const int64_t added = addedAt[i].load();
      lags[i] = double(shownAt[i] - added) / 1e6;
      auto from = std::upper_bound(endedAt.begin(), endedAt.end(), added);
      auto to = std::lower_bound(endedAt.begin(), endedAt.end(), shownAt[i]);
      behind = std::max<int64_t>(behind, to - from);
    }
    double sum = 0;
    for (double l : lags) sum += l;
    std::sort(lags.begin(), lags.end());
    state.counters["max_lag_ms"] = lags.back();
    state.counters["p99_lag_ms"] = lags[lags.size() * 99 / 100];
    state.counters["mean_lag_ms"] = sum / adds;
    state.counters["frames_per_s"] = double(endedAt.size()) / seconds;
    state.counters["max_frames_behind"] = double(behind);
  }
}
BENCHMARK(BM_LiveCapture)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  pelwin::rules::RegisterAll();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
