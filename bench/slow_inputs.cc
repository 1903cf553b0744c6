// Inputs that once took seconds: a HAR file whose hosts are megabytes of
// non-ASCII labels (the cookie jar converted each label to Punycode, in
// time quadratic in its length, before finding the host too long to be a
// name), next to the same file with ASCII hosts; and an option list of
// 80,000 arguments (the parser erased each option from the front of the
// list). Each should take well under a second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/flag.h"
#include "report/report.h"
#include "rules/rules.h"
#include "source/har/har.h"
#include "store/store.h"

namespace {

using namespace pelwin;

// Four entries, each with a host of about 1 MB in labels of 4000 bytes:
// as many different characters beyond ASCII as fit (the encoder's work
// grows with the number of different ones), or "a" repeated.
std::string longHostsHAR(bool nonASCII) {
  std::string label;
  for (char32_t r = 0x800; label.size() < 4000; ++r) {
    if (!nonASCII) {
      label += 'a';
      continue;
    }
    label += static_cast<char>(0xE0 | (r >> 12));
    label += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    label += static_cast<char>(0x80 | (r & 0x3F));
  }
  std::string host;
  while (host.size() < (1 << 20)) host += label + ".";
  host += "test";
  std::string doc = R"({"log":{"entries":[)";
  for (int i = 0; i < 4; ++i) {
    if (i > 0) doc += ",";
    doc += R"({"request":{"method":"GET","url":"https://)" + host + "/" + std::to_string(i) +
           R"("},"response":{"status":200,"headers":[{"name":"Set-Cookie","value":"sid=1; Path=/"}]}})";
  }
  return doc + "]}}";
}

// The report command's path from the file's text to the printed report.
void BM_ReportLongHosts(benchmark::State& state) {
  rules::RegisterAll();
  const std::string doc = longHostsHAR(state.range(0) != 0);
  for (auto _ : state) {
    auto flows = har::Decode(doc);
    if (!flows) {
      state.SkipWithError("the file does not read");
      break;
    }
    store::Store st(5000);
    for (capture::Flow& f : *flows) st.Add(std::move(f));
    benchmark::DoNotOptimize(report::Render(st.Snapshot().Issues));
  }
  state.SetLabel(state.range(0) != 0 ? "non-ASCII hosts" : "ASCII hosts");
  state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
}
BENCHMARK(BM_ReportLongHosts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlagManyArguments(benchmark::State& state) {
  const std::vector<std::string> args(static_cast<size_t>(state.range(0)), "-ca");
  for (auto _ : state) {
    bool ca = false;
    base::flag::FlagSet fs("restore-system");
    fs.boolVar(&ca, "ca", "also remove the Pelwin CA from the trust store");
    benchmark::DoNotOptimize(fs.parse(args));
  }
  state.counters["args"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FlagManyArguments)->Arg(80000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
