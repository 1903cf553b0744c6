// Reading a message with many header fields, as a HAR file can give: every
// add looks its name up first, so the cost per field must not grow with the
// number of fields already there.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "base/header.h"

namespace {

void BM_AddDistinctFields(benchmark::State& state) {
  std::vector<std::string> names;
  for (int64_t i = 0; i < state.range(0); ++i) names.push_back("x-field-" + std::to_string(i));
  for (auto _ : state) {
    pelwin::base::Header h;
    for (const std::string& n : names) h.add(n, "v");
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddDistinctFields)->Arg(8)->Arg(1000)->Arg(100000);

// What a header of many tiny fields keeps in memory, as the copy a flow
// record holds of it: counter bytes_per_field (heap bytes, malloc's own
// overhead included, over the number of fields).
void BM_BytesPerField(benchmark::State& state) {
  pelwin::base::Header read;
  for (int64_t i = 0; i < state.range(0); ++i) read.add("X-F" + std::to_string(i), "v");
  double perField = 0;
  for (auto _ : state) {
    size_t before = mallinfo2().uordblks;
    auto* kept = new pelwin::base::Header(read);
    size_t after = mallinfo2().uordblks;
    benchmark::DoNotOptimize(kept);
    delete kept;
    perField = static_cast<double>(after - before) / static_cast<double>(state.range(0));
  }
  state.counters["bytes_per_field"] = perField;
}
BENCHMARK(BM_BytesPerField)->Arg(10000)->Arg(60000);

}  // namespace

BENCHMARK_MAIN();
