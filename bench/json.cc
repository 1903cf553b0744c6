// Throughput of the JSON check (run on every captured JSON body, up to the
// 10 MiB capture cap), of record decoding and of the encoder.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace {

using namespace pelwin::base;

constexpr size_t kBody = 10 << 20;

// An API response: an array of nested records with texts, numbers, flags,
// escapes and a little non-ASCII, compact as servers send it.
std::string apiBody(size_t size, std::string_view indent = {}) {
  std::string out;
  json::Writer w(out, {.indent = indent, .escapeHTML = false});
  w.beginObject().member("total", int64_t{123456}).key("items").beginArray();
  for (int64_t i = 0; out.size() < size; ++i) {
    w.beginObject()
        .member("id", i)
        .member("name", "user " + std::to_string(i))
        .member("email", "user" + std::to_string(i) + "@example.org")
        .member("score", 12.5 + static_cast<double>(i) / 7)
        .member("active", i % 3 == 0)
        .key("tags")
        .beginArray()
        .string("alpha")
        .string("beta")
        .string("caf\xC3\xA9")
        .endArray()
        .key("profile")
        .beginObject()
        .member("bio", "Lorem ipsum dolor sit amet, \"consectetur\" adipiscing elit,\nsed do eiusmod tempor.")
        .member("ratio", 0.000249 * static_cast<double>(i))
        .key("address")
        .beginObject()
        .member("street", "Main St. 1")
        .member("zip", "12345")
        .key("geo")
        .beginArray()
        .number(48.137154)
        .number(-11.576124)
        .endArray()
        .endObject()
        .key("extra")
        .null()
        .endObject()
        .endObject();
  }
  w.endArray().endObject();
  return out;
}

const std::string& validBody() {
  static const std::string body = apiBody(kBody);
  return body;
}

const std::string& brokenBody() {
  // One byte wrong near the end: the whole body is scanned before the error.
  static const std::string body = [] {
    std::string b = validBody();
    b[b.size() - 40] = '\x01';
    return b;
  }();
  return body;
}

void BM_CheckValid(benchmark::State& state, const std::string& body, bool wantValid) {
  for (auto _ : state) {
    auto r = json::checkValid(body);
    if (static_cast<bool>(r) != wantValid) state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK_CAPTURE(BM_CheckValid, valid_10MiB, validBody(), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckValid, broken_near_end_10MiB, brokenBody(), false)->Unit(benchmark::kMillisecond);

void BM_CheckValidIndented(benchmark::State& state) {
  static const std::string body = apiBody(kBody, " ");
  for (auto _ : state) benchmark::DoNotOptimize(json::checkValid(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_CheckValidIndented)->Unit(benchmark::kMillisecond);

void BM_CheckDecode(benchmark::State& state) {
  const std::string& body = validBody();
  for (auto _ : state) benchmark::DoNotOptimize(json::checkDecode(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_CheckDecode)->Unit(benchmark::kMillisecond);

// Decoding records from an indented document, as a HAR file is read.
struct Geo {
  std::vector<double> at;
};
struct Item {
  int64_t id = 0;
  std::string name, email, bio, street;
  double score = 0, ratio = 0;
  bool active = false;
  std::vector<std::string> tags;
};

void BM_ReaderRecords(benchmark::State& state) {
  static const std::string body = apiBody(kBody, " ");
  size_t items = 0;
  for (auto _ : state) {
    std::vector<Item> out;
    json::Reader r(body);
    r.record({{"items", [&] {
                 r.slice(out, [&](Item& it) {
                   r.record({{"id", it.id},
                             {"name", it.name},
                             {"email", it.email},
                             {"score", it.score},
                             {"active", it.active},
                             {"tags", it.tags},
                             {"profile", [&] {
                                r.record({{"bio", it.bio},
                                          {"ratio", it.ratio},
                                          {"address", [&] { r.record({{"street", it.street}}); }}});
                              }}});
                 });
               }}});
    if (!r.finish()) state.SkipWithError("decode failed");
    items = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["items"] = static_cast<double>(items);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReaderRecords)->Unit(benchmark::kMillisecond);

// Encoding texts, as HAR bodies and headers are written: mostly ASCII with
// markup (escaped as HTML) and some non-ASCII.
void BM_WriterStrings(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i) {
    std::string t;
    while (t.size() < 16 * 1024) {
      t += "<div class=\"row\">Item " + std::to_string(i) + " &amp; caf\xC3\xA9 \xE2\x80\x94 lorem ipsum dolor</div>\n";
    }
    texts.push_back(t);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    json::Writer w(out, {.indent = " "});
    w.beginArray();
    for (int rep = 0; rep < 10; ++rep) {
      for (const auto& t : texts) w.beginObject().member("name", "Content-Type").member("text", t).endObject();
    }
    w.endArray();
    benchmark::DoNotOptimize(w.finish());
    bytes = out.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriterStrings)->Unit(benchmark::kMillisecond);

// Plain ASCII texts, the common case of bodies.
void BM_WriterPlainText(benchmark::State& state) {
  std::string text(10 << 20, 'a');
  for (size_t i = 0; i < text.size(); i += 61) text[i] = ' ';
  size_t bytes = 0;
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::Writer w(out);
    w.string(text);
    benchmark::DoNotOptimize(w.finish());
    bytes = out.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriterPlainText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
