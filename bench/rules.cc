// Store::Add with every rule of the program registered, one client whose
// session fills the whole store, so that each add runs the session rules
// over the full session. The flows look like a browser's day on a shop
// behind a single-sign-on service: cookies on every request, Set-Cookie on
// some responses, login redirects with tickets, two backends per host.
#include "rules/rules.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "report/report.h"
#include "store/store.h"

namespace {

using pelwin::capture::Flow;

pelwin::base::Url url(const std::string& text) {
  auto u = pelwin::base::Url::parse(text);
  return u ? *u : pelwin::base::Url{};
}

std::shared_ptr<Flow> makeFlow(int64_t id) {
  auto f = std::make_shared<Flow>();
  f->ID = id;
  f->ClientIP = "10.0.0.7";
  f->Scheme = "https";
  f->Req.Method = "GET";
  f->Req.Proto = "HTTP/1.1";
  f->Resp.Proto = "HTTP/1.1";
  const int64_t n = id % 40;
  std::string host;
  if (n < 20) {
    host = "www.shop.example";
    f->Req.URL = url("https://www.shop.example/catalog/item/" + std::to_string(id) + "?page=2&sort=name");
    f->Resp.StatusCode = 200;
    f->Resp.Header.add("Content-Type", "text/html; charset=utf-8");
    f->Resp.Header.add("Cache-Control", "private, max-age=0");
    f->Resp.Body = "<html><body>item</body></html>";
  } else if (n < 30) {
    host = "api.shop.example";
    f->Req.URL = url("https://api.shop.example/v1/cart?session=" + std::to_string(id / 100));
    f->Resp.StatusCode = 200;
    f->Resp.Header.add("Content-Type", "application/json");
    f->Resp.Header.add("ETag", "\"v" + std::to_string(id) + "\"");
    f->Resp.Body = R"({"items":[{"id":1,"qty":2}],"total":12.5})";
  } else if (n < 36) {
    host = "static.shop.example";
    f->Req.URL = url("https://static.shop.example/assets/app." + std::to_string(n) + ".js");
    f->Resp.StatusCode = n % 2 == 0 ? 304 : 200;
    f->Resp.Header.add("Cache-Control", "public, max-age=31536000");
    f->Resp.Header.add("ETag", "\"a" + std::to_string(n) + "\"");
  } else if (n < 38) {
    // The login bounce: the shop sends the browser to the SSO service...
    host = "www.shop.example";
    f->Req.URL = url("https://www.shop.example/account?tab=orders");
    f->Resp.StatusCode = 302;
    f->Resp.Header.add("Location", "https://sso.example.org/login?service=https%3A%2F%2Fwww.shop.example%2Faccount");
  } else {
    // ...which sends it back with a ticket.
    host = "sso.example.org";
    f->Req.URL = url("https://sso.example.org/login?service=https%3A%2F%2Fwww.shop.example%2Faccount");
    f->Resp.StatusCode = 302;
    f->Resp.Header.add("Location", "https://www.shop.example/account?ticket=ST-" + std::to_string(id));
    f->Resp.Header.add("Set-Cookie", "TGC=eyJhbGciOiJIUzI1NiJ9; Path=/; Secure; HttpOnly");
  }
  f->ServerIP = "192.0.2." + std::to_string(id % 2 + 1);

  f->Req.Header.add("User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/128.0");
  f->Req.Header.add("Accept", "text/html,application/xhtml+xml,application/json;q=0.9,*/*;q=0.8");
  f->Req.Header.add("Accept-Language", "en-GB,en;q=0.5");
  if (host != "sso.example.org") {
    // The session id changes now and then, as when a backend restarts.
    f->Req.Header.add("Cookie", "JSESSIONID=node" + std::to_string(id / 1000) +
                                    "~A1B2C3D4E5F6; sid=abc123; theme=dark; _ga=GA1.2.345678.901234");
  }
  if (id % 5 == 0) f->Resp.Header.add("Set-Cookie", "sid=abc123; Path=/; Secure; HttpOnly; SameSite=Lax");
  if (id % 10 == 0)
    f->Resp.Header.add("Set-Cookie", "_ga=GA1.2.345678.901234; Path=/; Domain=.shop.example; Max-Age=63072000");
  if (id % 50 == 0) f->Resp.Header.add("Set-Cookie", "theme=dark; Path=/catalog; SameSite=None");
  f->Resp.Header.add("Server", "nginx");
  f->Resp.Header.add("Date", "Tue, 04 Jun 2024 10:00:00 GMT");
  f->Timing.Wait = std::chrono::milliseconds(40 + id % 30);
  f->Duration = std::chrono::milliseconds(60 + id % 50);
  return f;
}

// Each add evicts the oldest flow of the same session, so the session stays
// at the store's capacity, and each is followed by a snapshot, as in the
// live modes, so every session rule walks all of it once per add.
void BM_AddOneSessionAtCapacity(benchmark::State& state) {
  pelwin::rules::RegisterAll();
  const int capacity = static_cast<int>(state.range(0));
  pelwin::store::Store st(capacity);
  int64_t id = 1;
  for (; id <= capacity; ++id) st.Add(makeFlow(id));
  for (auto _ : state) {
    state.PauseTiming();
    auto f = makeFlow(id++);
    state.ResumeTiming();
    st.Add(std::move(f));
    benchmark::DoNotOptimize(st.Snapshot());
  }
  state.counters["flows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["issues"] = static_cast<double>(st.Snapshot().Issues.size());
}
BENCHMARK(BM_AddOneSessionAtCapacity)->Arg(1000)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Filling an empty store with one 5000-flow session and reading its issues
// once, as the report command does.
void BM_FillOneSession(benchmark::State& state) {
  pelwin::rules::RegisterAll();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::shared_ptr<Flow>> flows;
    for (int64_t id = 1; id <= 5000; ++id) flows.push_back(makeFlow(id));
    auto st = std::make_unique<pelwin::store::Store>(5000);
    state.ResumeTiming();
    for (auto& f : flows) st->Add(std::move(f));
    benchmark::DoNotOptimize(st->Snapshot());
    state.PauseTiming();
    st.reset();
    state.ResumeTiming();
  }
  state.counters["flows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 5000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FillOneSession)->Unit(benchmark::kMillisecond)->Iterations(3);

// The headless intake under load: flows as a load tool makes them (one
// client, small responses, nothing to find) in batches of `range(0)`, each
// batch followed by the whole report, in a store at capacity with every
// rule of the program.
void BM_HeadlessIntake(benchmark::State& state) {
  pelwin::rules::RegisterAll();
  const size_t batch = static_cast<size_t>(state.range(0));
  pelwin::store::Store st(5000);
  int64_t id = 1;
  auto small = [&] {
    auto f = std::make_shared<Flow>();
    f->ID = id++;
    f->ClientIP = "127.0.0.1";
    f->ServerIP = "127.0.0.1";
    f->Scheme = "http";
    f->Req.Method = "GET";
    f->Req.URL = pelwin::base::Url::parse("http://127.0.0.1:18080/small").value();
    f->Req.Proto = f->Resp.Proto = "HTTP/1.1";
    f->Req.Header.add("Host", "127.0.0.1:18080");
    f->Resp.StatusCode = 200;
    f->Resp.Header.add("Content-Type", "application/octet-stream");
    f->Resp.Header.add("Content-Length", "13");
    f->Resp.Body = "hello, world\n";
    return f;
  };
  for (int i = 0; i < 5000; ++i) st.Add(small());
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::shared_ptr<Flow>> flows;
    for (size_t i = 0; i < batch; ++i) flows.push_back(small());
    state.ResumeTiming();
    st.Add(flows);
    bytes += pelwin::report::Render(st.Snapshot().Issues).size();
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["flows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeadlessIntake)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
