// report and export through the built executable: argument checks, the
// order of failures, the settings they read, the writer chosen by the
// output's name, the file they leave behind, and a real browser capture of a
// single-sign-on site from start to end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "main/cli.h"
#include "source/har/har.h"
#include "support/process.h"
#include "support/result.h"
#include "support/tempdir.h"
#include "support/tmpfs.h"

namespace pelwin {
namespace har_cmds_test {

using testing::modeOf;
using testing::pelwinBin;
using testing::RunResult;
using testing::TempDir;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    out.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One browser-style HAR entry: no client address, times in milliseconds.
struct Entry {
  std::string url;
  int status = 200;
  double timeMs = 20;
  double waitMs = 10;
  std::string requestHeaders;  // JSON array members
};

std::string harOf(const std::vector<Entry>& entries) {
  std::string doc = R"({"log":{"version":"1.2","creator":{"name":"test","version":"1"},"entries":[)";
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (i > 0) doc += ",";
    doc += fmt::format(
        R"({{"startedDateTime":"2024-05-01T10:00:00.000Z","time":{},)"
        R"("request":{{"method":"GET","url":"{}","httpVersion":"HTTP/1.1","headers":[{}]}},)"
        R"("response":{{"status":{},"httpVersion":"HTTP/1.1","headers":[],"content":{{"size":0,"text":""}}}},)"
        R"("timings":{{"send":0,"wait":{},"receive":1}}}})",
        e.timeMs, e.url, e.requestHeaders, e.status, e.waitMs);
  }
  return doc + "]}}";
}

// The "SEVERITY COUNT CODE" lines of a report, in order.
std::vector<std::string> headlines(const std::string& report) {
  std::vector<std::string> out;
  std::regex line(R"(^(INFO|WARN|ERROR) +(\d+)  (\S+)$)");
  std::istringstream in(report);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) out.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
  }
  return out;
}

// Every run gets a configuration folder of its own, empty unless a test
// writes settings into it.
class HarCmds : public ::testing::Test {
 protected:
  RunResult pelwin(std::vector<std::string> args) {
    args.insert(args.begin(), pelwinBin());
    return testing::run(args, {{"XDG_CONFIG_HOME", cfg.path()}});
  }
  void settings(const std::string& doc) {
    std::filesystem::create_directories(cfg / "pelwin");
    writeAll(settingsPath, doc);
  }
  std::string input(const std::vector<Entry>& entries, const std::string& name = "in.har") {
    std::string p = dir / name;
    writeAll(p, harOf(entries));
    return p;
  }

  TempDir cfg;
  TempDir dir;
  std::string settingsPath = cfg / "pelwin/settings.json";
};

TEST_F(HarCmds, WrongArgumentCountsPrintTheUsage) {
  std::string in = input({{.url = "https://a.example/"}});
  std::string out = dir / "out.har";
  const std::vector<std::vector<std::string>> cases = {
      {"report"},
      {"report", in, out},
      {"export"},
      {"export", in},
      {"export", in, out, out},
      {"export", "-no-redact"},
      {"export", "-no-redact", in},
      {"export", "-no-redact", in, out, out},
      // The option counts in first position only.
      {"export", in, "-no-redact", out},
  };
  for (const auto& args : cases) {
    auto r = pelwin(args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_EQ(r.err, cli::kUsage);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"in.har"});
}

TEST_F(HarCmds, EmptyCapture) {
  std::string in = dir / "x";
  writeAll(in, R"({"log":{"version":"1.2","entries":[]}})");
  auto r = pelwin({"report", in});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Imported 0 flows from " + in + "\nFound 0 issues\n\n");
  EXPECT_EQ(r.err, "");

  for (std::string name : {"out.har", "out.md", "out.html"}) {
    r = pelwin({"export", in, dir / name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Wrote 0 flows, 0 issues to " + (dir / name) + " (redacted)\n");
    EXPECT_FALSE(readAll(dir / name).empty());
  }
  auto back = har::Import(dir / "out.har");
  ASSERT_OK(back);
  EXPECT_TRUE(back->empty());
}

TEST_F(HarCmds, ReportKeepsTheNewest5000Flows) {
  std::vector<Entry> entries;
  for (int i = 1; i <= 6000; ++i) {
    entries.push_back({.url = fmt::format("https://shop.example/item/{}", i), .status = i == 1000 || i == 1001 ? 503 : 200});
  }
  auto r = pelwin({"report", input(entries)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Imported 5000 flows from " + (dir / "in.har") + "\n")) << r.out.substr(0, 200);
  // Entry 1000 was evicted with the oldest; 1001 is the first one kept.
  EXPECT_EQ(headlines(r.out), (std::vector<std::string>{"ERROR 1 upstream.failed", "INFO 1 cookie.har-degraded"}));
  EXPECT_NE(r.out.find("- GET https://shop.example/item/1001 — HTTP 503\n"), std::string::npos);
  EXPECT_EQ(r.out.find("item/1000 "), std::string::npos);
  EXPECT_NE(r.out.find("across all 5000 flows of the session"), std::string::npos);
}

TEST_F(HarCmds, SlowThresholdComesFromTheSettings) {
  std::string in = input({{.url = "https://a.example/report", .timeMs = 2000, .waitMs = 1900}});
  struct Case {
    const char* name;
    std::optional<std::string> settings;
    std::string err;
    bool slow;
  };
  const Case cases[] = {
      {"no settings", std::nullopt, "", false},
      {"1 s", R"({"slowThresholdMs": 1000, "redactExports": false})", "", true},
      {"bad file", R"({"slowThresholdMs": 1000, "theme": "blue"})",
       "settings: " + settingsPath + ": theme \"blue\" is not system, light or dark - using the defaults\n", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(settingsPath);
    if (c.settings) settings(*c.settings);
    auto r = pelwin({"report", in});
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out.find("- GET https://a.example/report — total 2s, TTFB 1.9s\n") != std::string::npos, c.slow)
        << c.name << "\n" << r.out;

    // The export diagnoses with the same threshold; redactExports has no say.
    r = pelwin({"export", in, dir / "out.har"});
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, fmt::format("Wrote 1 flows, {} issues to {} (redacted)\n", c.slow ? 2 : 1, dir / "out.har"))
        << c.name;
  }
}

TEST_F(HarCmds, ExportChoosesTheWriterByExtension) {
  std::string in = input({{.url = "https://a.example/", .status = 500}});
  std::filesystem::create_directories(dir / "v1.2");
  const std::map<std::string, std::string> cases = {
      {"out.har", "{\n \"log\": {"},       {"OUT.HAR", "{\n \"log\": {"},
      {"out.md", "# Pelwin Report\n"},     {"out.Md", "# Pelwin Report\n"},
      {"out.htm", "<!DOCTYPE html>\n"},    {"out.html", "<!DOCTYPE html>\n"},
      {"out.HTML", "<!DOCTYPE html>\n"},   {"v1.2/out.x.html", "<!DOCTYPE html>\n"},
  };
  for (const auto& [name, start] : cases) {
    auto r = pelwin({"export", in, dir / name});
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out, "Wrote 1 flows, 2 issues to " + (dir / name) + " (redacted)\n");
    EXPECT_TRUE(readAll(dir / name).starts_with(start)) << name;
  }
}

TEST_F(HarCmds, UnknownExtensionCreatesNothing) {
  std::string in = input({{.url = "https://a.example/"}});
  std::filesystem::create_directories(dir / "v1.2");
  std::filesystem::create_directories(dir / "d.har");
  const auto before = listDir(dir.path());
  for (std::string name : {"out.txt", "out", "out.har.bak", "out.", "v1.2/out", "a.har\\b", "d.har/", ".harx"}) {
    auto r = pelwin({"export", in, dir / name});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.err, "export: output must end in .har, .md or .html\n") << name;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(listDir(dir.path()), before);

  // The input is read first: a bad one fails before the name is looked at.
  auto r = pelwin({"export", dir / "missing.har", dir / "out.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "import: open " + (dir / "missing.har") + ": no such file or directory\n");
  EXPECT_EQ(listDir(dir.path()), before);
}

TEST_F(HarCmds, ImportFailures) {
  writeAll(dir / "cut.har", R"({"log":{"entries":[)");
  writeAll(dir / "typed.har", R"({"log":{"entries":[{"response":{"status":"200"}}]}})");
  const std::map<std::string, std::string> cases = {
      {dir / "missing.har", "import: open " + (dir / "missing.har") + ": no such file or directory\n"},
      {dir / "cut.har", "import: unexpected end of JSON input\n"},
      {dir / "typed.har",
       "import: json: log.entries[0].response.status: expected an integer, found a string\n"},
  };
  for (const auto& [path, err] : cases) {
    auto r = pelwin({"report", path});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
    r = pelwin({"export", path, dir / "out.har"});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
  }
  // A second "-no-redact" is the input path.
  auto r = pelwin({"export", "-no-redact", "-no-redact", dir / "out.har"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "import: open -no-redact: no such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.har"));
}

TEST_F(HarCmds, OutputFileFailures) {
  std::string in = input({{.url = "https://a.example/"}});
  auto r = pelwin({"export", in, dir / "none/out.har"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "export: open " + (dir / "none/out.har") + ": no such file or directory\n");
  EXPECT_EQ(r.out, "");

  if (std::filesystem::exists("/dev/full")) {
    std::filesystem::create_symlink("/dev/full", dir / "full.md");
    r = pelwin({"export", in, dir / "full.md"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "export: write " + (dir / "full.md") + ": no space left on device\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(HarCmds, OutputFileMode) {
  std::string in = input({{.url = "https://a.example/"}});
  mode_t old = ::umask(022);
  auto r = pelwin({"export", in, dir / "new.har"});
  // An existing file is truncated and keeps its own mode.
  writeAll(dir / "old.md", std::string(100000, 'x'));
  ::chmod((dir / "old.md").c_str(), 0600);
  auto r2 = pelwin({"export", in, dir / "old.md"});
  ::umask(old);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(modeOf(dir / "new.har"), 0644);
  EXPECT_EQ(r2.status, 0) << r2.err;
  EXPECT_EQ(modeOf(dir / "old.md"), 0600);
  std::string md = readAll(dir / "old.md");
  EXPECT_TRUE(md.starts_with("# Pelwin Report\n"));
  EXPECT_EQ(md.find('x' + std::string(20, 'x')), std::string::npos);
}

// An export that fails halfway (the disk fills up, or will not take a new
// file) leaves the file it was to replace as it was, and nothing beside it.
TEST_F(HarCmds, AFailedExportLeavesTheOldFileWhole) {
  testing::Tmpfs disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.why();
  // Three bodies of 200 KB: more than the disk holds.
  std::string doc = R"({"log":{"entries":[)";
  for (int i = 0; i < 3; ++i) {
    if (i > 0) doc += ",";
    doc += R"({"request":{"method":"GET","url":"https://a.example/"},"response":{"status":200,"content":{"text":")" +
           std::string(200 * 1000, 'b') + R"("}}})";
  }
  writeAll(dir / "big.har", doc + "]}}");
  const std::string old = harOf({{.url = "https://old.example/"}});
  for (const std::string name : {"out.har", "out.md"}) {
    writeAll(disk / name, old);
    // The report holds no bodies and would fit: it meets a full disk.
    if (name == "out.md") disk.fill();
    auto r = pelwin({"export", "-no-redact", dir / "big.har", disk / name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, "export: write " + (disk / name) + ": no space left on device\n");
    EXPECT_EQ(readAll(disk / name), old);
  }
  ASSERT_TRUE(disk.readOnly());
  auto r = pelwin({"export", dir / "big.har", disk / "out.har"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "export: open " + (disk / "out.har") + ": read-only file system\n");
  EXPECT_EQ(readAll(disk / "out.har"), old);
  EXPECT_EQ(listDir(disk.path()), (std::vector<std::string>{".filler", "out.har", "out.md"}));
}

// What an export killed halfway left beside its file is gone after the
// next export to the same file; what is not its temporary file stays.
TEST_F(HarCmds, TheNextExportRemovesWhatAKilledOneLeft) {
  std::string in = input({{.url = "https://a.example/"}});
  const std::string out = dir / "out.har";
  writeAll(out, "old");
  writeAll(out + ".tmp0badf00d", std::string(1 << 20, 'x'));
  writeAll(dir / "out.har.tmp-mine", "mine");
  auto r = pelwin({"export", in, out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"in.har", "out.har", "out.har.tmp-mine"}));
}

// Files that tools on Windows wrote begin with a byte order mark.
TEST_F(HarCmds, AByteOrderMarkIsSkipped) {
  const std::string marked = dir / "marked.har";
  writeAll(marked, "\xEF\xBB\xBF" + harOf({{.url = "https://a.example/"}, {.url = "https://b.example/"}}));
  auto r = pelwin({"report", marked});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Imported 2 flows from " + marked + "\n")) << r.out;
  r = pelwin({"export", marked, dir / "out.har"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Wrote 2 flows")) << r.out;
}

// Inputs that never end, or hold gigabytes of what is no JSON, are refused
// after their first bytes, in little memory and time; an export of one
// creates nothing.
TEST_F(HarCmds, EndlessInputsEndAtTheirFirstByte) {
  const std::string link = dir / "zero.har", fifo = dir / "fifo.har", sparse = dir / "sparse.har";
  std::filesystem::create_symlink("/dev/zero", link);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  writeAll(sparse, "");
  std::filesystem::resize_file(sparse, 2ull << 30);
  ::signal(SIGPIPE, SIG_IGN);
  // Both commands read through the same reader: the export once.
  for (const std::string& in : {std::string("/dev/zero"), link, fifo, sparse}) {
    for (std::string cmd : {"report", "export"}) {
      if (cmd == "export" && in != fifo) continue;
      // A writer that pours zeros into the FIFO until its reader goes.
      std::thread writer;
      if (in == fifo) {
        writer = std::thread([&] {
          int fd = ::open(fifo.c_str(), O_WRONLY);
          static const std::string zeros(65536, '\0');
          while (fd >= 0 && ::write(fd, zeros.data(), zeros.size()) > 0) {
          }
          if (fd >= 0) ::close(fd);
        });
      }
      std::vector<std::string> args{pelwinBin(), cmd, in};
      if (cmd == "export") args.push_back(dir / "out.har");
      auto r = testing::run(testing::bounded(args), {{"XDG_CONFIG_HOME", cfg.path()}});
      if (writer.joinable()) writer.join();
      EXPECT_EQ(r.status, 1) << cmd << " " << in << ": " << r.err;
      EXPECT_EQ(r.err, "import: invalid character '\\x00' looking for beginning of value\n") << cmd << " " << in;
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out.har"));
}

// A settings file that is no file, or far larger than settings ever are,
// is refused without waiting or reading: the warning, then the defaults.
TEST_F(HarCmds, SettingsThatAreNoFileAreRefused) {
  std::string in = input({{.url = "https://a.example/"}});
  std::filesystem::create_directories(cfg / "pelwin");
  struct Case {
    std::function<void()> make;
    std::string cause;
  };
  const Case cases[] = {
      {[&] { std::filesystem::create_symlink("/dev/zero", settingsPath); }, "not a regular file"},
      {[&] { ASSERT_EQ(::mkfifo(settingsPath.c_str(), 0600), 0); }, "not a regular file"},
      {[&] {
         writeAll(settingsPath, "{\"slowThresholdMs\": 1}");
         std::filesystem::resize_file(settingsPath, 5 << 20);
       },
       "file too large"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(settingsPath);
    c.make();
    auto r = testing::run(testing::bounded({pelwinBin(), "report", in}), {{"XDG_CONFIG_HOME", cfg.path()}});
    EXPECT_EQ(r.status, 0) << c.cause;
    EXPECT_EQ(r.err, "settings: read " + settingsPath + ": " + c.cause + " - using the defaults\n");
    EXPECT_TRUE(r.out.starts_with("Imported 1 flows from " + in + "\n")) << r.out;
  }
}

TEST_F(HarCmds, RedactionIsOnUnlessTurnedOff) {
  const std::string secret = "c2VjcmV0LWJlYXJlci10b2tlbg";
  // A failure, so that the reports quote the URL too.
  std::string in = input({{.url = "https://a.example/api?token=" + secret,
                           .status = 502,
                           .requestHeaders = R"({"name":"Authorization","value":"Bearer )" + secret + R"("})"}});
  settings(R"({"redactExports": false})");
  for (std::string name : {"out.har", "out.md", "out.html"}) {
    auto r = pelwin({"export", in, dir / name});
    EXPECT_EQ(r.out, "Wrote 1 flows, 2 issues to " + (dir / name) + " (redacted)\n");
    std::string doc = readAll(dir / name);
    EXPECT_EQ(doc.find(secret), std::string::npos) << name;
    EXPECT_NE(doc.find("REDACTED-"), std::string::npos) << name;

    r = pelwin({"export", "-no-redact", in, dir / name});
    EXPECT_EQ(r.out, "Wrote 1 flows, 2 issues to " + (dir / name) + " (NOT redacted)\n");
    EXPECT_NE(readAll(dir / name).find(secret), std::string::npos) << name;
  }
}

// chromium-login.har: chromium logging in to a small CAS-protected site
// (tests/fixtures/har/record-login.cjs) and stumbling over what such sites
// get wrong.
class RecordedLogin : public HarCmds {
 protected:
  const std::string fixture = "fixtures/har/chromium-login.har";
  const std::vector<std::string> expected = {
      "ERROR 1 cas.redirect-loop",
      "ERROR 9 cas.ticket-validation-failed",
      "ERROR 2 redirect.loop",
      "ERROR 1 json.malformed",
      "ERROR 1 upstream.failed",
      "WARN 1 affinity.flip",
      "WARN 1 cookie.domain-mismatch",
      "WARN 13 cookie.jar-mismatch",
      "WARN 2 cookie.missing-secure",
      "WARN 1 cookie.samesite-none-insecure",
      "WARN 1 cookie.shadow",
      "WARN 1 cas.login-bounce",
      "WARN 11 redirect.single.cached-auth",
      "WARN 1 redirect.single.lost-query",
      "WARN 1 cache.no-validator",
      "WARN 1 cache.no-store-static",
      "WARN 1 timing.slow",
      "WARN 1 header.duplicate-conflict",
      "WARN 1 redirect.single.downgrade",
  };
  // Values a redacted export must never show.
  const std::vector<std::string> secrets = {
      "ST-1-Qm9vT2tUaWNrZXQ-cas", "TGT-1-c2Vzc2lvbi1ncmFudGluZw", "5f2b9c0e7a41d3b6", "node1.8c1f0a9d2e",
      "node2.47be61c03f",
  };
};

TEST_F(RecordedLogin, Report) {
  auto r = pelwin({"report", fixture});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("Imported 40 flows from " + fixture + "\nFound 51 issues\n\n")) << r.out;
  EXPECT_EQ(headlines(r.out), expected);

  const std::string app = R"(https://app\.pelwin\.test:\d+)";
  const std::string swym = R"(https://swym\.pelwin\.test:\d+)";
  const std::vector<std::string> details = {
      // The second service never keeps its session: its login goes round.
      "10 bounces from " + swym + " to the CAS login without the service session being established",
      "hint: root causes by co-evidence: a ticket to " + swym + " was rejected",
      "flow 20 requested " + swym + R"(/3dswym/\?ticket=ST-2-Qm9vT2tUaWNrZXQ-cas carrying \?ticket=ST-…)",
      R"(\d+ consecutive 3xx bounces to https://sso\.pelwin\.test:\d+ without a 2xx)",
      "10 consecutive 3xx bounces to " + swym + " without a 2xx",
      // The first service's login works, but leaks the ticket into a
      // cacheable redirect and then drops it.
      "- " + app + R"(/3dspace/ -> https://sso\.pelwin\.test:\d+/3dpassport/login\?service=https%3A%2F%2Fapp)",
      "HTTP 302 Location " + app + R"(/3dspace/\?ticket=ST-1-Qm9vT2tUaWNrZXQ-cas carries one-time param\(s\): ticket)",
      "HTTP 302 " + app + R"(/3dspace/\?ticket=ST-1-\S+ -> /3dspace/ \(same host\+path, missing: ticket\))",
      // Cookies.
      app + R"(: JSESSIONID went "node1\.8c1f0a9d2e" -> "node2\.47be61c03f" between two flows to the host)",
      "POST " + app + R"(/3dspace/api/prefs: "lang" set with Domain="example\.com", but the request host is app\.pelwin\.test)",
      "POST " + app + R"(/3dspace/api/prefs: "tracking" set with SameSite=None but no Secure)",
      "POST " + app + R"(/3dspace/api/prefs: "tracking" set without Secure on an https request)",
      "GET " + app + R"(/3dspace/app/settings: "sid" set without Secure on an https request)",
      R"(cookie "sid" on domain app\.pelwin\.test was set with paths /, /3dspace/app)",
      // chromium refused the SameSite=None cookie the jar keeps.
      "GET " + app + R"(/3dspace/api/broken: jar would send tracking="on", but the request carried no such cookie)",
      // Failures, caching, timing, headers, the way out.
      "GET " + app + "/3dspace/api/report — HTTP 500",
      "GET " + app + "/3dspace/api/broken — application/json — unparseable JSON at byte offset 26 of 26",
      "GET " + app + R"(/3dspace/static/style\.css — 200 with max-age=3600, no ETag/Last-Modified)",
      "GET " + app + R"(/3dspace/static/app\.js — Cache-Control: "no-store" on a static asset)",
      "GET " + app + R"(/3dspace/api/slow — total 3\.\d+s, TTFB 3\.\d+s)",
      R"(response X-Frame-Options: \["DENY" "SAMEORIGIN"\])",
      "HTTP 302 " + app + R"(/logout -> http://app\.pelwin\.test:\d+/bye \(https -> http\))",
  };
  for (const std::string& d : details) {
    EXPECT_TRUE(std::regex_search(r.out, std::regex(d))) << d;
  }
  // The host names are mapped, not internal; the clean requests stay clean.
  EXPECT_EQ(r.out.find("internal address"), std::string::npos);
  EXPECT_EQ(r.out.find("logo.png"), std::string::npos);
  EXPECT_EQ(r.out.find("cookie.har-degraded"), std::string::npos);
}

TEST_F(RecordedLogin, ExportToEveryFormat) {
  auto r = pelwin({"report", fixture});
  ASSERT_EQ(r.status, 0);
  const std::string report = r.out;

  for (std::string name : {"out.har", "out.md", "out.html"}) {
    r = pelwin({"export", fixture, dir / name});
    ASSERT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Wrote 40 flows, 51 issues to " + (dir / name) + " (redacted)\n");
    std::string doc = readAll(dir / name);
    for (const std::string& s : secrets) EXPECT_EQ(doc.find(s), std::string::npos) << name << ": " << s;
  }

  // The HAR export reads back and diagnoses as the capture did: placeholders
  // keep equal values equal and different ones different.
  r = pelwin({"report", dir / "out.har"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Imported 40 flows from " + (dir / "out.har") + "\nFound 51 issues\n\n"));
  EXPECT_EQ(headlines(r.out), expected);
  EXPECT_NE(readAll(dir / "out.har").find("\"redacted\": true"), std::string::npos);

  std::string md = readAll(dir / "out.md");
  EXPECT_TRUE(md.starts_with("# Pelwin Report\n"));
  EXPECT_NE(md.find("| ERROR | 9 | `cas.ticket-validation-failed` |"), std::string::npos);
  EXPECT_NE(md.find("Issues: 14 errors, 37 warnings, 0 informational"), std::string::npos);
  std::string html = readAll(dir / "out.html");
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n"));
  EXPECT_NE(html.find("cas.redirect-loop"), std::string::npos);

  // Unredacted, the export keeps the values and finds the same.
  r = pelwin({"export", "-no-redact", fixture, dir / "plain.har"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Wrote 40 flows, 51 issues to " + (dir / "plain.har") + " (NOT redacted)\n");
  std::string plain = readAll(dir / "plain.har");
  for (const std::string& s : secrets) EXPECT_NE(plain.find(s), std::string::npos) << s;
  EXPECT_NE(plain.find("\"redacted\": false"), std::string::npos);
  r = pelwin({"report", dir / "plain.har"});
  EXPECT_EQ(r.out.substr(r.out.find('\n')), report.substr(report.find('\n')));
}

}  // namespace
}  // namespace pelwin
