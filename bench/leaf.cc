// Signing a leaf for an intercepted host, which happens once per tunnel:
// a fresh P-256 key, the certificate and its signature.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "source/proxy/ca.h"

namespace {

void BM_SignHost(benchmark::State& state) {
  char tmpl[] = "/tmp/pelwin-bench-ca-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  auto ca = pelwin::proxy::LoadCA(dir).value();
  auto pair = ca.TLS().value();
  for (auto _ : state) {
    auto leaf = pelwin::proxy::signHost(pair, state.range(0) ? "127.0.0.1:443" : "www.example.com:443");
    benchmark::DoNotOptimize(leaf);
  }
  std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_SignHost)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
