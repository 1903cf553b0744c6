// Store::Add at capacity, evicting on every add, and Snapshot of a store
// holding 5000 flows and 15k issues. The rules are the program's own plus
// one that files two issues per flow, so the index is as full as a busy
// capture makes it.
#include <benchmark/benchmark.h>

#include <mutex>

#include "store/store.h"

namespace {

using pelwin::capture::Flow;
using pelwin::diag::Issue;

void registerRules() {
  static std::once_flag once;
  std::call_once(once, [] {
    pelwin::diag::RegisterGeneral();
    pelwin::diag::Register([](const Flow& f, const pelwin::session::Session&) {
      return std::vector<Issue>{
          Issue{.Code = "bench.a", .Severity = pelwin::diag::Warning, .Detail = "a", .FlowID = f.ID},
          Issue{.Code = "bench.b", .Severity = pelwin::diag::Info, .Detail = "b", .FlowID = f.ID}};
    });
  });
}

std::shared_ptr<Flow> makeFlow(int64_t id, int clients) {
  auto f = std::make_shared<Flow>();
  f->ID = id;
  f->ClientIP = "10.0." + std::to_string(id % clients / 256) + "." + std::to_string(id % clients % 256);
  pelwin::base::Url u;
  u.scheme = "https";
  u.host = "app" + std::to_string(id % 7) + ".example.org";
  u.path = "/api/items/" + std::to_string(id);
  u.raw_query = "page=2&sort=name";
  f->Req.URL = u;
  f->Req.Method = "GET";
  f->Req.Header.add("Accept", "application/json");
  f->Req.Header.add("Cookie", "sid=abc123; theme=dark");
  f->Resp.StatusCode = 200;
  f->Resp.Header.add("Content-Type", "application/json");
  f->Resp.Header.add("Cache-Control", "max-age=60");
  f->Resp.Header.add("Set-Cookie", "sid=abc123; Path=/; Secure; HttpOnly");
  f->Resp.Body = R"({"id":1,"name":"item"})";
  return f;
}

void BM_AddAtCapacity(benchmark::State& state) {
  registerRules();
  const int clients = static_cast<int>(state.range(0));
  pelwin::store::Store st(5000);
  int64_t id = 1;
  for (; id <= 5000; ++id) st.Add(makeFlow(id, clients));
  for (auto _ : state) {
    state.PauseTiming();
    auto f = makeFlow(id++, clients);
    state.ResumeTiming();
    st.Add(std::move(f));
  }
  state.counters["flows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddAtCapacity)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);

// 5000 flows of 50 clients; gives the next flow number.
int64_t fill(pelwin::store::Store& st) {
  int64_t id = 1;
  for (; id <= 5000; ++id) st.Add(makeFlow(id, 50));
  return id;
}

// A snapshot when nothing changed since the last one.
void BM_Snapshot15kIssues(benchmark::State& state) {
  registerRules();
  pelwin::store::Store st(5000);
  fill(st);
  size_t issues = st.Snapshot().Issues.size();
  for (auto _ : state) {
    auto snap = st.Snapshot();
    benchmark::DoNotOptimize(snap);
  }
  state.counters["issues"] = static_cast<double>(issues);
}
BENCHMARK(BM_Snapshot15kIssues)->Unit(benchmark::kMicrosecond);

// The first snapshot after one add, while the previous one is still held
// (as the window holds the one it shows): /0 times only the snapshot, /1
// the add as well.
void BM_Snapshot15kIssuesAfterAdd(benchmark::State& state) {
  registerRules();
  const bool timeAdd = state.range(0) != 0;
  pelwin::store::Store st(5000);
  int64_t id = fill(st);
  auto held = st.Snapshot();
  for (auto _ : state) {
    state.PauseTiming();
    auto f = makeFlow(id++, 50);
    if (timeAdd) state.ResumeTiming();
    st.Add(std::move(f));
    if (!timeAdd) state.ResumeTiming();
    auto snap = st.Snapshot();
    benchmark::DoNotOptimize(snap);
    state.PauseTiming();
    held = std::move(snap);
    state.ResumeTiming();
  }
  state.counters["issues"] = static_cast<double>(held.Issues.size());
}
BENCHMARK(BM_Snapshot15kIssuesAfterAdd)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);


}  // namespace

BENCHMARK_MAIN();
