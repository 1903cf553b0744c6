// Export preparation of a full capture: 5000 flows with the headers, query
// strings and small bodies of an ordinary browser session, plus a 10 MiB
// JSON response and a 10 MiB HTML page, with and without redaction; and the
// redactor alone over each kind of large body. Figures are the bytes of
// bodies, header values and URLs handed in, per second.
#include <benchmark/benchmark.h>

#include "export/export.h"

namespace {

using pelwin::capture::Flow;
using pelwin::capture::FlowPtr;

constexpr size_t kLarge = 10 << 20;

// Records of an API listing: a user name, an address and a token in each.
std::string largeJSON() {
  std::string s = "{\"items\":[";
  for (int i = 0; s.size() < kLarge - 512; ++i) {
    if (i > 0) s += ',';
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"Item " + std::to_string(i) +
         "\",\"owner\":\"user" + std::to_string(i % 97) + "\",\"contact\":\"user" + std::to_string(i % 97) +
         "@example.com\",\"accessToken\":\"tk_" + std::to_string(i * 7919) +
         "\",\"description\":\"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\","
         "\"tags\":[\"alpha\",\"beta\"],\"price\":" + std::to_string(i % 1000) + ".5}";
  }
  return s + "]}";
}

// A page of links and forms: session parameters in some links, a login
// form, addresses in the text.
std::string largeHTML() {
  std::string s = "<!DOCTYPE html><html><head><title>Catalogue</title></head><body>\n";
  for (int i = 0; s.size() < kLarge - 512; ++i) {
    s += "<div class=\"row\"><a href=\"/catalogue/item/" + std::to_string(i) + "?ref=list&amp;page=" +
         std::to_string(i / 20) + "\">Item " + std::to_string(i) + "</a> <p>Lorem ipsum dolor sit amet, "
         "consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.</p>";
    if (i % 50 == 0) s += "<a href=\"/account?session_id=s" + std::to_string(i) + "x9\">account</a>";
    if (i % 80 == 0) s += "<p>Questions: support" + std::to_string(i) + "@example.com</p>";
    s += "</div>\n";
  }
  return s + "</body></html>\n";
}

// A plain-text log: request lines, now and then an address or a
// credential in a key=value pair.
std::string largeText() {
  std::string s;
  for (int i = 0; s.size() < kLarge - 512; ++i) {
    s += "2025-03-04 10:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 49) +
         " INFO  worker-" + std::to_string(i % 8) + " GET /catalogue/item/" + std::to_string(i) +
         " took " + std::to_string(i % 300) + " ms, cache hit, 2048 bytes sent to the client";
    if (i % 40 == 0) s += ", notified ops" + std::to_string(i % 7) + "@example.com";
    if (i % 90 == 0) s += ", retry with session=" + std::to_string(i * 31) + "abc";
    s += "\n";
  }
  return s;
}

std::shared_ptr<Flow> ordinary(int64_t id) {
  auto f = std::make_shared<Flow>();
  f->ID = id;
  f->Started = pelwin::base::Time::fromUnix(1700000000 + id, 0);
  f->Duration = std::chrono::milliseconds(20 + id % 300);
  f->ClientIP = "10.0.0." + std::to_string(1 + id % 8);
  f->Scheme = "https";
  pelwin::base::Url u;
  u.scheme = "https";
  u.host = "app" + std::to_string(id % 5) + ".example.com";
  u.path = "/api/v1/items/" + std::to_string(id);
  u.raw_query = "page=" + std::to_string(id % 10) + "&sort=name&session=abc" + std::to_string(id);
  f->Req.URL = u;
  f->Req.Method = id % 4 == 0 ? "POST" : "GET";
  f->Req.Proto = f->Resp.Proto = "HTTP/1.1";
  f->Req.Header.add("User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0");
  f->Req.Header.add("Accept", "application/json, text/plain, */*");
  f->Req.Header.add("Cookie", "JSESSIONID=8F1C2A" + std::to_string(id) + "; theme=dark; lang=en");
  f->Req.Header.add("Authorization", "Bearer eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJl");
  f->Req.Header.add("Referer", "https://app.example.com/page?ticket=ST-" + std::to_string(id) + "-abcdef");
  if (f->Req.Method == "POST") {
    f->Req.Header.add("Content-Type", "application/json");
    f->Req.Body = R"({"username":"jo","password":"hunter2","remember":true})";
  }
  f->Resp.StatusCode = id % 97 == 0 ? 503 : 200;
  f->Resp.Header.add("Content-Type", "application/json");
  f->Resp.Header.add("Cache-Control", "max-age=60");
  f->Resp.Header.add("Set-Cookie", "JSESSIONID=8F1C2A" + std::to_string(id) + "; Path=/; Secure; HttpOnly");
  f->Resp.Body = R"({"id":)" + std::to_string(id) +
                 R"(,"name":"Item","owner":"jo@example.com","description":"Lorem ipsum dolor sit amet, consectetur )"
                 R"(adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua."})";
  return f;
}

size_t bytesOf(const Flow& f) {
  size_t n = f.Req.Body.size() + f.Resp.Body.size() + (f.Req.URL ? f.Req.URL->string().size() : 0);
  for (const auto* h : {&f.Req.Header, &f.Resp.Header}) {
    for (const auto& field : h->fields()) {
      for (const auto& v : field.values) n += v.size();
    }
  }
  return n;
}

struct Capture {
  std::vector<FlowPtr> flows;
  size_t bytes = 0;
};

const Capture& capture() {
  static const Capture c = [] {
    Capture c;
    for (int64_t id = 1; id <= 4998; ++id) c.flows.push_back(ordinary(id));
    auto json = ordinary(4999);
    json->Resp.Body = largeJSON();
    auto page = ordinary(5000);
    page->Resp.Header.set("Content-Type", "text/html; charset=utf-8");
    page->Resp.Body = largeHTML();
    c.flows.push_back(json);
    c.flows.push_back(page);
    for (const FlowPtr& f : c.flows) c.bytes += bytesOf(*f);
    return c;
  }();
  return c;
}

void BM_Prepare(benchmark::State& state) {
  const bool redact = state.range(0) != 0;
  const Capture& c = capture();
  for (auto _ : state) {
    pelwin::exporter::Prepared p = pelwin::exporter::Prepare(c.flows, redact);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["flows"] = static_cast<double>(c.flows.size());
  state.counters["issues"] = static_cast<double>(pelwin::exporter::Prepare(c.flows, redact).Issues.size());
}
BENCHMARK(BM_Prepare)->Arg(1)->Arg(0)->ArgNames({"redact"})->Unit(benchmark::kMillisecond)->UseRealTime();

// The redaction step of the preparation on its own.
void BM_RedactFlows(benchmark::State& state) {
  const Capture& c = capture();
  pelwin::exporter::Redactor r = pelwin::exporter::NewRedactor();
  for (auto _ : state) {
    auto copies = r.Flows(c.flows);
    benchmark::DoNotOptimize(copies);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_RedactFlows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RedactBody(benchmark::State& state) {
  std::string body;
  switch (state.range(0)) {
    case 0: body = largeJSON(); break;
    case 1: body = largeHTML(); break;
    case 3: body = largeText(); break;
    default:
      // The same page in Windows-1252: matched byte by byte.
      body = largeHTML();
      for (size_t i = 0; i < body.size(); i += 4096) body[i] = '\xe9';
  }
  pelwin::exporter::Redactor r = pelwin::exporter::NewRedactor();
  for (auto _ : state) {
    std::string out = r.Text(body);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  static constexpr const char* kLabels[] = {"json", "html", "html-latin1", "text"};
  state.SetLabel(kLabels[state.range(0)]);
}
BENCHMARK(BM_RedactBody)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Both reports over a capture in which every flow has a host of its own (a
// crawler's, or a crafted file's), so that the host list is as long as the
// capture.
void BM_ReportsManyHosts(benchmark::State& state) {
  pelwin::exporter::Prepared p;
  for (int64_t id = 1; id <= state.range(0); ++id) {
    auto f = std::make_shared<Flow>();
    f->ID = id;
    f->Req.Method = "GET";
    pelwin::base::Url u;
    u.scheme = "https";
    u.host = "host" + std::to_string(id) + ".example.com";
    u.path = "/";
    f->Req.URL = u;
    f->Resp.StatusCode = 200;
    p.Flows.push_back(f);
  }
  auto sink = [](std::string_view s) -> pelwin::base::Result<void> {
    benchmark::DoNotOptimize(s.data());
    return {};
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(pelwin::exporter::WriteMarkdown(sink, p));
    benchmark::DoNotOptimize(pelwin::exporter::WriteHTML(sink, p));
  }
  state.counters["flows"] = static_cast<double>(p.Flows.size());
}
BENCHMARK(BM_ReportsManyHosts)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
