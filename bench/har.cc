// Reading and writing HAR files of the two sizes that matter: a session
// file of 2000 flows with binary bodies (about 100 MB, mostly Base64) and a
// browser's export of 5000 entries with everything devtools put in one.
// Beside the throughput each run reports its peak heap: the most memory
// that was held at once while it ran, inputs included, as a multiple of the
// file's size (reading holds the file and the flows made from it; writing
// holds the flows and the pieces on their way out).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/time.h"
#include "export/har.h"
#include "source/har/har.h"

// --- Heap accounting -------------------------------------------------------

namespace {
std::atomic<int64_t> gHeld{0};
std::atomic<int64_t> gPeak{0};

void* counted(size_t n, size_t align = 0) {
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                              : std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  int64_t held = gHeld.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
                 static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = gPeak.load(std::memory_order_relaxed);
  while (held > peak && !gPeak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
  }
  return p;
}

void uncounted(void* p) {
  if (p == nullptr) return;
  gHeld.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void* operator new(size_t n, std::align_val_t a) { return counted(n, static_cast<size_t>(a)); }
void* operator new[](size_t n, std::align_val_t a) { return counted(n, static_cast<size_t>(a)); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

using namespace pelwin;
using capture::Flow;
using capture::FlowPtr;
using namespace std::chrono_literals;

struct PeakScope {
  PeakScope() { gPeak.store(gHeld.load()); }
  static int64_t peak() { return gPeak.load(); }
};

base::Url url(const std::string& s) { return *base::Url::parse(s); }

// --- The session file ------------------------------------------------------

std::vector<FlowPtr> sessionFlows() {
  std::mt19937_64 rng(42);
  std::vector<FlowPtr> flows;
  const base::Time t0 = base::Time::fromUnix(1'741'079'726, 0, 3600);
  for (int i = 0; i < 2000; ++i) {
    auto f = std::make_shared<Flow>();
    f->ID = i + 1;
    f->Started = t0.add(base::Duration(int64_t{i} * 7'654'321));
    f->Duration = base::Duration(1'000'000 + int64_t{i} * 12'345);
    f->Scheme = "https";
    f->ClientIP = "127.0.0.1";
    f->ServerIP = "192.0.2." + std::to_string(i % 200);
    f->Req.Method = i % 5 == 0 ? "POST" : "GET";
    f->Req.URL = url("https://api" + std::to_string(i % 7) + ".example/v1/blobs/" + std::to_string(i) +
                     "?session=abc&page=" + std::to_string(i % 13));
    f->Req.Proto = "HTTP/1.1";
    f->Req.Header.add("User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Chrome/133.0.0.0");
    f->Req.Header.add("Accept", "application/octet-stream");
    f->Req.Header.add("Cookie", "sid=s%3Aabcdef0123456789; theme=dark");
    f->Resp.StatusCode = 200;
    f->Resp.Proto = "HTTP/1.1";
    f->Resp.Header.add("Content-Type", "application/octet-stream");
    f->Resp.Header.add("Cache-Control", "private, max-age=0");
    f->Resp.Header.add("Set-Cookie", "seen=" + std::to_string(i) + "; Path=/; Secure");
    std::string body(37'000, '\0');
    for (size_t k = 0; k + 8 <= body.size(); k += 8) {
      uint64_t v = rng();
      std::memcpy(body.data() + k, &v, 8);
    }
    f->Resp.Body = std::move(body);
    if (i % 5 == 0) {
      f->Req.Header.add("Content-Type", "application/octet-stream");
      f->Req.Body = f->Resp.Body.substr(0, 4096);
    }
    f->Timing = {.Blocked = 12'000ns, .DNS = 0ns, .Connect = 0ns, .TLS = 0ns,
                 .Send = 30'000ns, .Wait = 800'000ns, .Receive = 170'000ns};
    flows.push_back(std::move(f));
  }
  return flows;
}

// --- The browser export ------------------------------------------------------

// Chromium's devtools shape: pseudo-headers, initiator stacks, cookies and
// query strings spelled out, timings with -1 and private extras, text
// bodies (HTML, scripts, JSON with escapes) and Base64 images.
std::string browserHAR() {
  std::mt19937_64 rng(7);
  std::string out;
  base::json::Writer w(out, {.indent = "  ", .escapeHTML = false});
  auto nv = [&](std::string_view n, std::string_view v) {
    w.beginObject().member("name", n).member("value", v).endObject();
  };
  std::string script;
  while (script.size() < 30'000) script += "function f(a,b){return a<b?\"lt\":'ge';}\n\tvar x = [1,2,3];\n";
  std::string json;
  while (json.size() < 2'000) json += R"({"id":12,"name":"caf\u00e9 \"quoted\"","tags":["a","b"]},)";
  std::string image(7'500, '\0');
  for (char& c : image) c = static_cast<char>(rng());
  std::string html;
  while (html.size() < 12'000) html += "<div class=\"row\"><a href=\"/item?id=1&amp;x=2\">Caf\xC3\xA9 \xE2\x80\x94 item</a></div>\n";

  w.beginObject().key("log").beginObject();
  w.member("version", "1.2");
  w.key("creator").beginObject().member("name", "WebInspector").member("version", "537.36").endObject();
  w.key("pages").beginArray().beginObject();
  w.member("startedDateTime", "2025-03-04T09:15:26.120Z").member("id", "page_1").member("title", "https://shop.example/");
  w.key("pageTimings").beginObject().member("onContentLoad", 412.874).member("onLoad", 655.2).endObject();
  w.endObject().endArray();
  w.key("entries").beginArray();
  for (int i = 0; i < 5000; ++i) {
    int kind = i % 10;  // 0-5 API calls, 6-7 scripts, 8 images, 9 redirects
    std::string host = "cdn" + std::to_string(i % 9) + ".shop.example";
    std::string path = "/assets/" + std::to_string(i) + (kind == 8 ? ".png" : kind >= 6 ? ".js" : "");
    w.beginObject();
    w.key("_initiator").beginObject().member("type", "script").key("stack").beginObject().key("callFrames").beginArray();
    for (int k = 0; k < 3; ++k) {
      w.beginObject()
          .member("functionName", "load" + std::to_string(k))
          .member("scriptId", std::to_string(17 + k))
          .member("url", "https://shop.example/app.js")
          .member("lineNumber", 100 + k)
          .member("columnNumber", 14)
          .endObject();
    }
    w.endArray().endObject().endObject();
    w.member("_priority", "High").member("_resourceType", kind == 8 ? "image" : kind >= 6 ? "script" : "fetch");
    w.key("cache").beginObject().endObject();
    w.member("connection", std::to_string(4000 + i % 50)).member("pageref", "page_1");
    w.key("request").beginObject();
    w.member("method", kind < 2 ? "POST" : "GET");
    w.member("url", "https://" + host + path + "?v=" + std::to_string(i) + "&lang=de");
    w.member("httpVersion", "http/2.0");
    w.key("headers").beginArray();
    nv(":authority", host);
    nv(":method", kind < 2 ? "POST" : "GET");
    nv(":path", path + "?v=" + std::to_string(i) + "&lang=de");
    nv(":scheme", "https");
    nv("accept", "*/*");
    nv("accept-encoding", "gzip, deflate, br, zstd");
    nv("accept-language", "de-DE,de;q=0.9,en;q=0.8");
    nv("cookie", "sid=s%3Aabcdef0123456789; theme=dark; consent=yes");
    nv("referer", "https://shop.example/");
    nv("sec-ch-ua", "\"Chromium\";v=\"133\", \"Not(A:Brand\";v=\"99\"");
    nv("sec-ch-ua-mobile", "?0");
    nv("sec-ch-ua-platform", "\"Linux\"");
    nv("sec-fetch-dest", "empty");
    nv("sec-fetch-mode", "cors");
    nv("sec-fetch-site", "same-site");
    nv("user-agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36");
    w.endArray();
    w.key("queryString").beginArray();
    nv("v", std::to_string(i));
    nv("lang", "de");
    w.endArray();
    w.key("cookies").beginArray();
    for (const char* c : {"sid", "theme", "consent"}) {
      w.beginObject().member("name", c).member("value", "x").member("path", "/").member("domain", ".shop.example")
          .member("expires", "2026-03-04T09:15:26.000Z").member("httpOnly", true).member("secure", true).endObject();
    }
    w.endArray();
    w.member("headersSize", -1).member("bodySize", kind < 2 ? 120 : 0);
    if (kind < 2) {
      w.key("postData").beginObject().member("mimeType", "application/json")
          .member("text", R"({"item":)" + std::to_string(i) + R"(,"qty":1,"note":"caf\u00e9"})").endObject();
    }
    w.endObject();
    w.key("response").beginObject();
    w.member("status", kind == 9 ? 302 : 200).member("statusText", "").member("httpVersion", "http/2.0");
    w.key("headers").beginArray();
    nv("cache-control", "public, max-age=31536000, immutable");
    nv("content-encoding", "br");
    nv("content-type", kind == 8 ? "image/png" : kind >= 6 ? "application/javascript" : "application/json");
    nv("date", "Tue, 04 Mar 2025 09:15:26 GMT");
    nv("etag", "\"" + std::to_string(rng()) + "\"");
    nv("server", "nginx");
    nv("strict-transport-security", "max-age=63072000");
    nv("vary", "Accept-Encoding");
    nv("x-request-id", std::to_string(rng()));
    if (kind == 9) nv("location", "https://shop.example/next/" + std::to_string(i));
    w.endArray();
    w.key("cookies").beginArray().endArray();
    w.key("content").beginObject();
    const std::string* text = kind == 8 ? &image : kind >= 6 ? &script : kind == 9 ? nullptr : i % 50 == 0 ? &html : &json;
    w.member("size", text != nullptr ? static_cast<int64_t>(text->size()) : 0);
    w.member("mimeType", kind == 8 ? "image/png" : "application/json");
    w.member("compression", 120);
    if (kind == 8) {
      w.member("text", pelwin::base::base64::encode(image)).member("encoding", "base64");
    } else if (text != nullptr) {
      w.member("text", *text);
    }
    w.endObject();
    w.member("redirectURL", "").member("headersSize", -1).member("bodySize", -1).member("_transferSize", 4321);
    w.key("_error").null().member("_fetchedViaServiceWorker", false);
    w.endObject();
    w.member("serverIPAddress", i % 3 == 0 ? "[2001:db8::7]" : "192.0.2.10");
    w.member("startedDateTime", "2025-03-04T09:15:26.123Z");
    w.member("time", 182.09499999450054 + i);
    w.key("timings").beginObject();
    w.member("blocked", 3.0129999945089222).member("dns", -1).member("ssl", -1).member("connect", -1)
        .member("send", 0.17599999999999993).member("wait", 176.4169999997593).member("receive", 2.4880000000121072)
        .member("_blocked_queueing", 1.6399999945089221).member("_workerStart", -1).member("_workerReady", -1);
    w.endObject();
    w.endObject();
  }
  w.endArray().endObject().endObject();
  return out;
}

// --- Runs ------------------------------------------------------------------

std::string tempPath(const char* name) { return "/tmp/pelwin-bench-" + std::to_string(::getpid()) + "-" + name; }

std::string writeDoc(std::span<const FlowPtr> flows) {
  std::string out;
  auto r = exporter::WriteHAR(
      [&](std::string_view p) -> base::Result<void> {
        out += p;
        return {};
      },
      flows, {.SavedAt = base::Time::fromUnix(1'765'000'000, 0)});
  if (!r) std::abort();
  return out;
}

void report(benchmark::State& state, double fileBytes, int64_t peak) {
  state.counters["MB/s"] = benchmark::Counter(fileBytes / 1e6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
  state.counters["file_MB"] = fileBytes / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_x_file"] = static_cast<double>(peak) / fileBytes;
}

// Reading holds the file's bytes and the flows; the baseline is the heap
// before the read, so the figure is what Import costs.
void readFile(benchmark::State& state, const std::string& path, double size) {
  int64_t peak = 0, result = 0;
  for (auto _ : state) {
    int64_t before = gHeld.load();
    PeakScope scope;
    auto flows = har::Import(path);
    if (!flows) state.SkipWithError(flows.error().text().c_str());
    benchmark::DoNotOptimize(flows);
    peak = std::max(peak, PeakScope::peak() - before);
    result = gHeld.load() - before;
  }
  report(state, size, peak);
  state.counters["flows_MB"] = static_cast<double>(result) / 1e6;
}

// Writing holds the flows (counted) and whatever the writer keeps.
void writeFlows(benchmark::State& state, std::span<const FlowPtr> flows, int64_t flowBytes) {
  const std::string path = tempPath("out.har");
  double size = 0;
  int64_t peak = 0;
  for (auto _ : state) {
    int64_t before = gHeld.load();
    PeakScope scope;
    FILE* f = std::fopen(path.c_str(), "wb");
    auto r = exporter::WriteHAR(
        [&](std::string_view p) -> base::Result<void> {
          if (std::fwrite(p.data(), 1, p.size(), f) != p.size()) return base::fail("write failed");
          return {};
        },
        flows, {.SavedAt = base::Time::fromUnix(1'765'000'000, 0)});
    size = static_cast<double>(std::ftell(f));
    std::fclose(f);
    if (!r) state.SkipWithError(r.error().text().c_str());
    peak = std::max(peak, PeakScope::peak() - before + flowBytes);
  }
  (void)base::removeFile(path);  // tidying up; a leftover temp file skews nothing
  report(state, size, peak);
  state.counters["flows_MB"] = static_cast<double>(flowBytes) / 1e6;
}

struct Fixture {
  std::string sessionPath, browserPath;
  double sessionSize = 0, browserSize = 0;
  std::vector<FlowPtr> session, browser;
  int64_t sessionBytes = 0, browserBytes = 0;

  Fixture() {
    int64_t h0 = gHeld.load();
    session = sessionFlows();
    sessionBytes = gHeld.load() - h0;
    std::string doc = writeDoc(session);
    sessionSize = static_cast<double>(doc.size());
    sessionPath = tempPath("session.har");
    (void)base::writeFile(sessionPath, doc, 0600);

    doc = browserHAR();
    browserSize = static_cast<double>(doc.size());
    browserPath = tempPath("browser.har");
    (void)base::writeFile(browserPath, doc, 0600);
    doc.clear();
    doc.shrink_to_fit();
    int64_t h1 = gHeld.load();
    auto flows = har::Import(browserPath);
    for (Flow& f : *flows) browser.push_back(std::make_shared<Flow>(std::move(f)));
    flows->clear();
    flows->shrink_to_fit();
    browserBytes = gHeld.load() - h1;
  }
  // Tidying up: a destructor has nobody to tell, and a leftover temp file
  // skews no figure.
  ~Fixture() {
    (void)base::removeFile(sessionPath);
    (void)base::removeFile(browserPath);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReadSession(benchmark::State& state) { readFile(state, fixture().sessionPath, fixture().sessionSize); }
void BM_WriteSession(benchmark::State& state) { writeFlows(state, fixture().session, fixture().sessionBytes); }
void BM_ReadBrowser(benchmark::State& state) { readFile(state, fixture().browserPath, fixture().browserSize); }
void BM_WriteBrowser(benchmark::State& state) { writeFlows(state, fixture().browser, fixture().browserBytes); }

// Many entries with next to nothing in them: what the writer spends on the
// structure of an entry rather than on its texts.
void BM_WriteSmall(benchmark::State& state) {
  static const std::vector<FlowPtr> flows = [] {
    std::vector<FlowPtr> out;
    for (int k = 0; k < 100'000; ++k) {
      auto f = std::make_shared<Flow>();
      f->ID = k + 1;
      f->Req.Method = "GET";
      f->Req.URL = *base::Url::parse(fmt::format("http://h{}.test/{}", k % 50, k));
      f->Resp.StatusCode = 200;
      out.push_back(std::move(f));
    }
    return out;
  }();
  writeFlows(state, flows, 0);
}

BENCHMARK(BM_WriteSmall)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_ReadSession)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_WriteSession)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_ReadBrowser)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_WriteBrowser)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

// One entry with as many differently named headers as the argument (a
// crafted file): the cost must grow with the file, not with its square.
void BM_DecodeManyHeaderNames(benchmark::State& state) {
  std::string doc = R"({"log":{"entries":[{"request":{"method":"GET","url":"http://h/","headers":[)";
  for (int64_t i = 0; i < state.range(0); ++i) {
    if (i > 0) doc += ',';
    doc += R"({"name":"x-)" + std::to_string(i) + R"(","value":"v"})";
  }
  doc += "]}}]}}";
  for (auto _ : state) {
    auto flows = har::Decode(doc);
    if (!flows) state.SkipWithError(flows.error().text().c_str());
    benchmark::DoNotOptimize(flows);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_DecodeManyHeaderNames)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  struct rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident set of the whole run: %.1f MB\n", static_cast<double>(ru.ru_maxrss) / 1024);
  return 0;
}
