// The inspector's costly texts: the raw dump of a flow with a large binary
// body (hex of the whole body), the Body tab's capped view of it, the
// classification of a large text body and the pretty form of a 64 KiB JSON
// document.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "ui/model/fit.h"
#include "ui/model/views.h"

namespace {

using namespace pelwin;

std::string binary(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

capture::Flow binaryFlow(size_t n) {
  capture::Flow f;
  f.Req.Method = "GET";
  f.Req.URL = *base::Url::parse("https://cdn.example/blob.bin");
  f.Req.Header.add("Accept", "*/*");
  f.Resp.StatusCode = 200;
  f.Resp.Header.add("Content-Type", "application/octet-stream");
  f.Resp.Body = binary(n);
  return f;
}

void BM_RawDumpBinary(benchmark::State& state) {
  capture::Flow f = binaryFlow(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ui::rawDump(f));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawDumpBinary)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

void BM_BodyViewBinary(benchmark::State& state) {
  std::string body = binary(10 << 20);
  for (auto _ : state) {
    auto kind = ui::bodyKind("application/octet-stream", body);
    benchmark::DoNotOptimize(ui::bodyViewKind(kind, body, false));
  }
}
BENCHMARK(BM_BodyViewBinary)->Unit(benchmark::kMillisecond);

void BM_BodyKindText(benchmark::State& state) {
  std::string body;
  while (body.size() < (10u << 20)) body += "line of plain text with a tab\tand ümlauts\n";
  for (auto _ : state) benchmark::DoNotOptimize(ui::bodyKind("", body));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_BodyKindText)->Unit(benchmark::kMillisecond);

void BM_PrettyJSON64KiB(benchmark::State& state) {
  std::string doc = "[";
  for (int i = 0; doc.size() < ui::kBodyCap - 200; ++i) {
    if (i > 0) doc += ",";
    doc += R"({"id":)" + std::to_string(i) + R"(,"name":"item <)" + std::to_string(i) +
           R"(>","price":12.5,"tags":["a","b"],"ok":true})";
  }
  doc += "]";
  for (auto _ : state) benchmark::DoNotOptimize(ui::prettyJSON(doc));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_PrettyJSON64KiB)->Unit(benchmark::kMicrosecond);

// One flow list row's RESOURCE cell, refitted on every layout pass.
void BM_FitResource(benchmark::State& state) {
  for (auto _ : state) {
    for (int budget = 0; budget < 60; ++budget) {
      benchmark::DoNotOptimize(ui::fitResource("api.example.com", "/ab/users/42/orders/7/items", budget));
    }
  }
}
BENCHMARK(BM_FitResource)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
