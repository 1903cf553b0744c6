// Reading a message with many header fields, as a HAR file can give: every
// add looks its name up first, so the cost per field must not grow with the
// number of fields already there.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
