// The report command over a browser's HAR export: every entry without a
// client address, so all of them fall into the one imported session and
// each session rule sees the whole capture. Measured twice: the command's
// own code path in this process (read, fill a 5000-flow store, snapshot,
// render), and the built executable from start to exit, settings and
// start-up included. 10000 entries show what evicting the oldest half
// costs on top.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "report/report.h"
#include "rules/rules.h"
#include "source/har/har.h"
#include "store/store.h"

extern char** environ;

namespace {

using namespace pelwin;

std::string nv(std::string_view name, std::string_view value) {
  return fmt::format(R"({{"name":"{}","value":"{}"}})", name, value);
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ",";
    out += parts[i];
  }
  return out;
}

// One entry the way chromium's recorder writes it: a user working through
// a single-sign-on protected application with its static files, its API,
// logins that come back with tickets, cookies set here and there, now and
// then a failure, broken JSON or a slow answer, and a backend switch every
// thousand requests.
std::string entry(int i) {
  const int k = i % 50;
  std::string host = "app.example.com", method = "GET", path, mime = "application/json", body = R"({"ok":true})";
  std::string type = "fetch", location;
  int status = 200;
  double wait = 30 + i % 40;
  std::vector<std::string> respHeaders = {nv("Server", "nginx"), nv("Date", "Tue, 04 Jun 2024 10:00:00 GMT")};
  if (k == 0) {
    path = "/3dspace/";
    status = 302;
    location = "https://sso.example.com/3dpassport/login?service=https%3A%2F%2Fapp.example.com%2F3dspace%2F";
    type = "document";
  } else if (k == 1) {
    host = "sso.example.com";
    path = "/3dpassport/login?service=https%3A%2F%2Fapp.example.com%2F3dspace%2F";
    status = 302;
    location = fmt::format("https://app.example.com/3dspace/?ticket=ST-{}-aGVsbG8td29ybGQ-cas", i);
    respHeaders.push_back(nv("Set-Cookie", "TGC-x=TGT-1-dGlja2V0LWdyYW50aW5n; Path=/3dpassport; Secure; HttpOnly"));
    type = "document";
  } else if (k == 2) {
    path = fmt::format("/3dspace/?ticket=ST-{}-aGVsbG8td29ybGQ-cas", i - 1);
    status = 302;
    location = "/3dspace/";
    respHeaders.push_back(nv("Set-Cookie", fmt::format("JSESSIONID=node{}.8c1f0a9d2e; Path=/3dspace; Secure; HttpOnly", i / 1000)));
    respHeaders.push_back(nv("Set-Cookie", "sid=5f2b9c0e7a41d3b6; Path=/"));
    type = "document";
  } else if (k == 3) {
    path = "/3dspace/";
    mime = "text/html; charset=utf-8";
    body = "<!doctype html><html><head><title>3DSpace</title></head><body><h1>Welcome</h1></body></html>";
    type = "document";
  } else if (k < 15) {
    host = "cdn.example.com";
    path = fmt::format("/static/{}.{}", k, k % 3 == 0 ? "css" : k % 3 == 1 ? "js" : "png");
    mime = k % 3 == 0 ? "text/css" : k % 3 == 1 ? "application/javascript" : "image/png";
    body = k % 3 == 2 ? "" : "body{margin:0}";
    respHeaders.push_back(nv("Cache-Control", k % 4 == 0 ? "max-age=3600" : "no-store"));
    if (k % 5 == 0) respHeaders.push_back(nv("ETag", fmt::format("\\\"v{}\\\"", k)));
    type = "script";
  } else {
    path = fmt::format("/3dspace/api/items?page={}&sort=name", i % 17);
    if (k == 20 && i % 250 == 20) body = R"({"items":[1,2)";
    if (k == 21) {
      method = "POST";
      path = "/3dspace/api/prefs";
      respHeaders.push_back(nv("Set-Cookie", "tracking=on; Path=/; SameSite=None"));
    }
    if (k == 33 && i % 97 == 33) status = 500;
    if (k == 40 && i % 500 == 40) wait = 3500;
    respHeaders.push_back(nv("Cache-Control", "no-cache"));
    if (k == 44) respHeaders.push_back(nv("X-Frame-Options", "DENY"));
    if (k == 44) respHeaders.push_back(nv("X-Frame-Options", "SAMEORIGIN"));
  }
  if (!location.empty()) {
    respHeaders.push_back(nv("Location", location));
    body.clear();
  } else {
    respHeaders.push_back(nv("Content-Type", mime));
  }
  std::string url = "https://" + host + path;
  std::vector<std::string> reqHeaders = {
      nv("Host", host),
      nv("User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36"),
      nv("Accept", "*/*"),
      nv("Accept-Encoding", "gzip, deflate, br"),
      nv("Accept-Language", "en-US"),
  };
  if (host == "app.example.com" && k > 3) {
    reqHeaders.push_back(nv("Cookie", fmt::format("JSESSIONID=node{}.8c1f0a9d2e; sid=5f2b9c0e7a41d3b6", i / 1000)));
  }
  std::string escaped;
  for (char c : body) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  const int ms = i * 37;
  return fmt::format(
      R"({{"startedDateTime":"2024-06-04T10:{:02}:{:02}.{:03}Z","time":{},)"
      R"("request":{{"method":"{}","url":"{}","httpVersion":"HTTP/1.1","cookies":[],"headers":[{}],)"
      R"("queryString":[],"headersSize":-1,"bodySize":{}{}}},)"
      R"("response":{{"status":{},"statusText":"","httpVersion":"HTTP/1.1","cookies":[],"headers":[{}],)"
      R"("content":{{"size":{},"mimeType":"{}","text":"{}"}},"redirectURL":"{}","headersSize":-1,"bodySize":{},"_transferSize":{}}},)"
      R"("cache":{{}},"timings":{{"dns":-1,"connect":-1,"ssl":-1,"send":0.1,"wait":{},"receive":1.2}},)"
      R"("pageref":"page@1","serverIPAddress":"192.0.2.{}","_serverPort":443,)"
      R"("_securityDetails":{{"protocol":"TLS 1.3","subjectName":"{}","issuer":"Example CA","validFrom":1717400000,"validTo":1748936000}},)"
      R"("_frameref":"frame@1","_monotonicTime":{},"_resourceType":"{}"}})",
      ms / 60000 % 60, ms / 1000 % 60, ms % 1000, wait + 1.3, method, url, join(reqHeaders),
      method == "POST" ? 14 : 0, method == "POST" ? R"(,"postData":{"mimeType":"application/json","text":"{\"lang\":\"en\"}"})" : "",
      status, join(respHeaders), body.size(), mime, escaped, location, body.size(), body.size() + 300, wait,
      i % 2 + 1, host, 1000.0 + ms, type);
}

std::string browserHAR(int n) {
  std::string doc = R"({"log":{"version":"1.2","creator":{"name":"Playwright","version":"1.66.0"},)"
                    R"("browser":{"name":"chromium","version":"124.0"},)"
                    R"("pages":[{"startedDateTime":"2024-06-04T10:00:00.000Z","id":"page@1","title":"3DSpace",)"
                    R"("pageTimings":{"onContentLoad":-1,"onLoad":-1}}],"entries":[)";
  for (int i = 1; i <= n; ++i) {
    if (i > 1) doc += ",";
    doc += entry(i);
  }
  return doc + "]}}";
}

struct Fixture {
  std::string dir;
  std::map<int, std::string> files;
  std::string emptyConfig;

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pelwin-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data()) ? tmpl : "/tmp";
    emptyConfig = dir + "/config";
    std::filesystem::create_directories(emptyConfig);
    for (int n : {5000, 10000}) {
      files[n] = dir + fmt::format("/browser-{}.har", n);
      (void)base::writeFile(files[n], browserHAR(n), 0600);
    }
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// What reportCmd does between reading its arguments and exiting.
std::string report(const std::string& path, size_t* flows, size_t* issues) {
  auto read = har::Import(path);
  if (!read) return {};
  store::Store st(5000);
  for (capture::Flow& f : *read) st.Add(std::move(f));
  store::SnapshotData snap = st.Snapshot();
  *flows = snap.Flows.size();
  *issues = snap.Issues.size();
  return fmt::format("Imported {} flows from {}\n", snap.Flows.size(), path) + report::Render(snap.Issues);
}

void BM_ReportInProcess(benchmark::State& state) {
  rules::RegisterAll();
  const std::string& path = fixture().files[static_cast<int>(state.range(0))];
  size_t flows = 0, issues = 0;
  for (auto _ : state) benchmark::DoNotOptimize(report(path, &flows, &issues));
  state.counters["flows"] = static_cast<double>(flows);
  state.counters["issues"] = static_cast<double>(issues);
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_ReportInProcess)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// `pelwin report FILE` with its output thrown away and an empty
// configuration folder, from spawn to exit.
void BM_ReportCommand(benchmark::State& state) {
  const std::string& path = fixture().files[static_cast<int>(state.range(0))];
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) env.emplace_back(*e);
  }
  env.push_back("XDG_CONFIG_HOME=" + fixture().emptyConfig);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string bin = PELWIN_BIN, word = "report", file = path;
  char* argv[] = {bin.data(), word.data(), file.data(), nullptr};

  for (auto _ : state) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    if (rc != 0 || waitpid(pid, &st, 0) < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      state.SkipWithError("pelwin report failed");
      break;
    }
  }
}
BENCHMARK(BM_ReportCommand)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// --write-har=PATH writes the 5000-entry file and exits, for timing the
// command by hand.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--write-har=")) {
      auto r = base::writeFile(std::string(a.substr(12)), browserHAR(5000), 0644);
      if (!r) fmt::print(stderr, "{}\n", r.error().text());
      return r ? 0 : 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
