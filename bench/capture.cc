// Capturing a gzip response of 10 MiB (decoded) while it streams, then
// decoding it for display: the work one large download costs the proxy
// beside forwarding it. The identity case is the capture alone.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <string>

#include "source/proxy/capture.h"

namespace {

using pelwin::proxy::capWriter;
using pelwin::proxy::kMaxCapture;

// JSON-ish records: compresses like a real API response (about 6 to 1).
std::string body() {
  std::string s;
  s.reserve(kMaxCapture + 256);
  uint64_t x = 42;
  for (int i = 0; s.size() < kMaxCapture; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    s += "{\"id\":" + std::to_string(i) + ",\"user\":\"u" + std::to_string((x >> 40) % 50000) +
         "\",\"score\":" + std::to_string((x >> 20) % 1000003) + ",\"tags\":[\"alpha\",\"beta\"]}\n";
  }
  s.resize(kMaxCapture);
  return s;
}

std::string gzip(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

void run(benchmark::State& state, const std::string& wire, const char* encoding, size_t decoded) {
  constexpr size_t kChunk = 32 * 1024;  // what one socket read hands over
  for (auto _ : state) {
    capWriter w;
    for (size_t i = 0; i < wire.size(); i += kChunk) {
      w.Write(std::string_view(wire).substr(i, kChunk));
    }
    auto [out, cut] = w.finish(encoding);
    if (out.size() != decoded || cut) state.SkipWithError("unexpected body");
    benchmark::DoNotOptimize(out.data());
  }
  // MB/s of decoded body, and of bytes on the wire.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decoded));
  state.counters["wire_MB/s"] = benchmark::Counter(
      static_cast<double>(wire.size()) * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
}

void BM_CaptureGzip(benchmark::State& state) {
  static const std::string plain = body();
  static const std::string wire = gzip(plain);
  run(state, wire, "gzip", plain.size());
}

void BM_CaptureIdentity(benchmark::State& state) {
  static const std::string plain = body();
  run(state, plain, "", plain.size());
}

BENCHMARK(BM_CaptureGzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureIdentity)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
