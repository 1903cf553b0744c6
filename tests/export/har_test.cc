#include "export/har.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "export/export.h"
#include "source/har/har.h"
#include "support/flow.h"
#include "support/process.h"
#include "support/result.h"

namespace pelwin::exporter {
namespace har_test {

using capture::Flow;
using capture::FlowPtr;
using diag::Issue;
using namespace std::chrono_literals;

const base::Time kSaved = base::Time::fromUnix(1'765'000'000, 987'654'321, 3600);

base::Result<std::string> write(std::span<const FlowPtr> flows, const HARMeta& meta) {
  std::string out;
  auto r = WriteHAR(
      [&](std::string_view piece) -> base::Result<void> {
        out += piece;
        return {};
      },
      flows, meta);
  if (!r) return base::fail(r.error());
  return out;
}

std::string writeOK(std::span<const FlowPtr> flows, const HARMeta& meta) {
  auto r = write(flows, meta);
  EXPECT_OK(r);
  return r ? *r : std::string();
}

base::Url url(std::string_view s) {
  auto u = base::Url::parse(s);
  EXPECT_TRUE(u) << s;
  return u ? *u : base::Url{};
}

// The flows of the golden file: one rule of the writer or more in each.
std::vector<FlowPtr> goldenFlows() {
  std::vector<FlowPtr> flows;

  // A page with a UTF-8 body, a start at +01:00 half a second past the
  // second, fractional and zero phases, cookies both ways, a query with a
  // pair that does not decode, headers that need escapes.
  Flow a;
  a.ID = 1;
  a.Started = base::Time::fromUnix(1'741'079'726, 500'000'000, 3600);
  a.Duration = 182'095'000ns;
  a.Scheme = "https";
  a.ClientIP = "127.0.0.1";
  a.ServerIP = "::1";
  a.Req.Method = "GET";
  a.Req.URL = url("https://shop.example/cart?b=2&a=1&a=0&bad=%zz&%E2%82%AC=x");
  a.Req.Proto = "HTTP/1.1";
  a.Req.Header.add("User-Agent", "curl/8.5.0");
  a.Req.Header.add("Cookie", "sid=abc; theme=\"dark\"");
  a.Req.Header.add("Cookie", "broken cookie");
  a.Req.Header.add("Accept", "*/*");
  a.Req.Header.add("X-Note", "<b> & </b>\xE2\x80\xA8" "end\xE2\x80\xA9");
  a.Req.Header.add("X-Ctl", "tab\there\x01\x7F");
  a.Resp.StatusCode = 200;
  a.Resp.Proto = "HTTP/1.1";
  a.Resp.Header.add("Set-Cookie", "a=1; Path=/");
  a.Resp.Header.add("Set-Cookie", "novalue");
  a.Resp.Header.add("Set-Cookie", "q=\"quoted\"; Secure");
  a.Resp.Header.add("Content-Type", "text/html; charset=utf-8");
  a.Resp.Body = "<p>Caf\xC3\xA9 \xE2\x80\x94 12\xE2\x82\xAC</p>\n";
  a.Timing = {.Blocked = 0ns, .DNS = 1'500'000ns, .Connect = 249ns, .TLS = 0ns,
              .Send = 0ns, .Wait = 120ms, .Receive = 1ns};
  flows.push_back(std::make_shared<Flow>(a));

  // A replayed POST with binary bodies both ways, both cut, at the zero
  // time, answered with a redirect.
  Flow b;
  b.ID = 2;
  b.Duration = 0ns;
  b.Scheme = "http";
  b.ClientIP = "127.0.0.1";
  b.ServerIP = "192.0.2.10";
  b.ReplayedFrom = 1;
  b.Req.Method = "POST";
  b.Req.URL = url("http://api.example:8080/upload");
  b.Req.Proto = "HTTP/1.1";
  b.Req.Header.add("Content-Type", "application/octet-stream");
  b.Req.Body = std::string("\x00\x01\xFF\xFE", 4);
  b.Req.BodyTruncated = true;
  b.Resp.StatusCode = 302;
  b.Resp.Proto = "HTTP/1.1";
  b.Resp.Header.add("Location", "/done?id=7");
  b.Resp.Header.add("Location", "/other");
  b.Resp.Body = "\x89PNG\r\n\x1A\n";
  b.Resp.BodyTruncated = true;
  b.Timing = {.Blocked = 3ms, .DNS = 0ns, .Connect = 0ns, .TLS = 0ns, .Send = 12'500ns, .Wait = 0ns, .Receive = 0ns};
  flows.push_back(std::make_shared<Flow>(b));

  // A request whose URL did not parse, which failed before any answer: no
  // status text, no response headers, the error on the entry; a start in
  // UTC with every fractional digit.
  Flow c;
  c.ID = 7;
  c.Started = base::Time::fromUnix(1'741'079'726, 123'456'789);
  c.Duration = 1'500'000'000ns;
  c.Error = "dial tcp 203.0.113.9:443: connect: connection refused";
  c.Req.Method = "GET";
  c.Req.RawURL = "https://h/50%off";
  c.Req.Proto = "HTTP/1.1";
  c.Timing = {.Blocked = 0ns, .DNS = 0ns, .Connect = 1'499'000'000ns};
  flows.push_back(std::make_shared<Flow>(c));

  // A status without a phrase, a teapot, and a response with headers but an
  // empty body: no text, no encoding.
  Flow d;
  d.ID = 8;
  d.Started = base::Time::fromUnix(1'741'079'727, 0, -5 * 3600 - 30 * 60);
  d.Duration = 2ms;
  d.Scheme = "https";
  d.Req.Method = "DELETE";
  d.Req.URL = url("https://shop.example/items/3?");
  d.Req.Proto = "HTTP/2.0";
  d.Resp.StatusCode = 418;
  d.Resp.Proto = "HTTP/2.0";
  d.Resp.Header.add("Content-Length", "0");
  flows.push_back(std::make_shared<Flow>(d));
  return flows;
}

std::vector<Issue> goldenIssues() {
  return {
      {.Code = "cache.no-validator", .Severity = diag::Warning, .Title = "No validator", .Detail =
       "GET https://shop.example/cart \xE2\x80\x94 no ETag or Last-Modified", .Hint = "Send an ETag.", .FlowID = 1},
      {.Code = "session.wide", .Severity = diag::Info, .Title = "About the session", .SessionID = "s1",
       .Key = "banner"},
      {.Code = "upstream.failed", .Severity = diag::Error, .Title = "Upstream failed", .FlowID = 7},
      {.Code = "redirect.loop", .Severity = diag::Error, .Title = "Loop", .Detail = "A \xE2\x86\x92 B", .FlowID = 2,
       .SessionID = "s1"},
      {.Code = "orphan", .Severity = diag::Warning, .Title = "Of a flow not written", .FlowID = 5},
      {.Code = "general", .Severity = static_cast<diag::Severity>(7), .Title = "Flow 0, no session"},
      {.Code = "timing.slow", .Severity = diag::Warning, .Title = "Slow", .Hint = "<Look> & see", .FlowID = 1,
       .Key = "k"},
  };
}

TEST(HarWrite, Golden) {
  std::vector<FlowPtr> flows = goldenFlows();
  HARMeta meta{.Issues = goldenIssues(), .Redacted = true, .SavedAt = kSaved};
  std::string got = writeOK(flows, meta);
  const std::string path = "fixtures/har/golden.har";
  if (std::getenv("PELWIN_UPDATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(base::writeFile(path, got, 0644));
  }
  auto want = base::readFile(path);
  ASSERT_OK(want);
  EXPECT_EQ(got, *want);
}

TEST(HarWrite, WriteReadWriteIsStable) {
  HARMeta meta{.Issues = goldenIssues(), .Redacted = false, .SavedAt = kSaved};
  for (const std::string& start : {std::string("golden"), std::string("chromium-recorded"),
                                   std::string("chromium-devtools"), std::string("firefox-devtools"),
                                   std::string("safari-devtools")}) {
    std::vector<FlowPtr> flows;
    if (start == "golden") {
      flows = goldenFlows();
    } else {
      auto read = har::Import("fixtures/har/" + start + ".har");
      ASSERT_OK(read);
      for (Flow& f : *read) flows.push_back(std::make_shared<Flow>(std::move(f)));
    }
    std::string first = writeOK(flows, meta);
    auto again = har::Decode(first);
    ASSERT_OK(again);
    ASSERT_EQ(again->size(), flows.size());
    std::vector<FlowPtr> reread;
    for (size_t i = 0; i < again->size(); ++i) {
      const Flow& f = (*again)[i];
      EXPECT_EQ(f.ID, flows[i]->ID) << start;
      EXPECT_EQ(f.Duration, flows[i]->Duration) << start;
      EXPECT_EQ(f.Timing, flows[i]->Timing) << start;
      EXPECT_EQ(f.Started, flows[i]->Started) << start;
      EXPECT_EQ(f.Started.offset(), flows[i]->Started.offset()) << start;
      EXPECT_EQ(f.Req.Body, flows[i]->Req.Body) << start;
      EXPECT_EQ(f.Resp.Body, flows[i]->Resp.Body) << start;
      EXPECT_EQ(f.Req.RawURL, flows[i]->Req.RawURL) << start;
      EXPECT_EQ(f.ReplayedFrom, flows[i]->ReplayedFrom) << start;
      EXPECT_EQ(f.ClientIP, flows[i]->ClientIP) << start;
      EXPECT_EQ(f.Req.BodyTruncated, flows[i]->Req.BodyTruncated) << start;
      EXPECT_EQ(f.Resp.BodyTruncated, flows[i]->Resp.BodyTruncated) << start;
      reread.push_back(std::make_shared<Flow>(f));
    }
    std::string second = writeOK(reread, meta);
    if (second != first) {
      size_t at = std::mismatch(first.begin(), first.end(), second.begin(), second.end()).first - first.begin();
      ADD_FAILURE() << start << ": differs at byte " << at << ": " << first.substr(at > 80 ? at - 80 : 0, 160)
                    << "\n---\n" << second.substr(at > 80 ? at - 80 : 0, 160);
    }
  }
}

// A body that broke off after its head: the file keeps the failure and what
// arrived, and reads back the same.
TEST(HarWrite, ABodyThatBrokeOffKeepsWhatArrived) {
  const Flow f = FlowBuilder(3)
                     .error("unexpected EOF")
                     .get("https://cdn.example/big.bin")
                     .status(200)
                     .proto("", "HTTP/1.1")
                     .respHeader("Content-Length", "100000")
                     .respHeader("Content-Type", "text/plain")
                     .respBody("the first part")
                     .build();
  const std::vector<FlowPtr> flows = {std::make_shared<Flow>(f)};
  auto back = har::Decode(writeOK(flows, HARMeta{.Redacted = false, .SavedAt = kSaved}));
  ASSERT_OK(back);
  ASSERT_EQ(back->size(), 1u);
  const Flow& g = back->front();
  EXPECT_EQ(g.Error, f.Error);
  EXPECT_EQ(g.Resp.StatusCode, 200);
  EXPECT_EQ(g.Resp.Header.fields(), f.Resp.Header.fields());
  EXPECT_EQ(g.Resp.Body, f.Resp.Body);
}

// Request URLs that do not parse, read from a file and exported: redacted,
// no credential of them is left; unredacted, each is written as it came.
TEST(HarExport, UnparsedURLsCarryNoCredentialWhenRedacted) {
  const std::vector<std::string> urls = {
      "https://admin:Pa55word@10.0.0.5/50%off?x=1",
      "https://bob:s3cretpw@intranet/%zz/reports?token=tk-9",
      "http://carol@wiki.example/%zz",
  };
  std::string doc = R"({"log":{"entries":[)";
  for (size_t i = 0; i < urls.size(); ++i) {
    if (i > 0) doc += ",";
    doc += R"({"request":{"method":"GET","url":")" + urls[i] + R"("},"response":{"status":200}})";
  }
  doc += "]}}";
  auto read = har::Decode(doc);
  ASSERT_OK(read);
  std::vector<FlowPtr> flows;
  for (Flow& f : *read) {
    ASSERT_FALSE(f.Req.URL) << f.Req.RawURL;
    flows.push_back(std::make_shared<Flow>(std::move(f)));
  }

  auto urlsOf = [](const std::string& har) {
    std::vector<std::string> out;
    auto back = har::Decode(har);
    EXPECT_OK(back);
    for (const Flow& f : *back) out.push_back(f.Req.URL ? f.Req.URL->string() : f.Req.RawURL);
    return out;
  };

  Prepared redacted = Prepare(flows, true);
  std::string out = writeOK(redacted.Flows, HARMeta{.Issues = redacted.Issues, .Redacted = true, .SavedAt = kSaved});
  for (const char* secret : {"admin", "Pa55word", "bob", "s3cretpw", "carol", "tk-9"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in\n" << out;
  }
  std::vector<std::string> got = urlsOf(out);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].starts_with("https://REDACTED-") && got[0].ends_with("@10.0.0.5/50%off?x=1")) << got[0];
  EXPECT_TRUE(got[1].starts_with("https://REDACTED-") && got[1].find("@intranet/%zz/reports?token=REDACTED-") != std::string::npos)
      << got[1];
  EXPECT_TRUE(got[2].starts_with("http://REDACTED-") && got[2].ends_with("@wiki.example/%zz")) << got[2];

  Prepared plain = Prepare(flows, false);
  EXPECT_EQ(urlsOf(writeOK(plain.Flows, HARMeta{.Issues = plain.Issues, .SavedAt = kSaved})), urls);
}

TEST(HarWrite, EmptyStore) {
  HARMeta meta{.SavedAt = base::Time::fromUnix(1'765'000'000, 999'999'999, -7200)};
  EXPECT_EQ(writeOK({}, meta),
            "{\n"
            " \"log\": {\n"
            "  \"version\": \"1.2\",\n"
            "  \"creator\": {\n"
            "   \"name\": \"Pelwin\",\n"
            "   \"version\": \"0.9.4\"\n"
            "  },\n"
            "  \"pages\": [],\n"
            "  \"entries\": [],\n"
            "  \"_pelwin\": {\n"
            "   \"savedAt\": \"2025-12-06T05:46:40Z\",\n"
            "   \"redacted\": false\n"
            "  }\n"
            " }\n"
            "}\n");

  // The zero time stands for now.
  base::Time before = base::Time::now();
  auto doc = writeOK({}, HARMeta{});
  auto at = doc.find("\"savedAt\": \"");
  ASSERT_NE(at, std::string::npos);
  auto saved = base::parseRFC3339(doc.substr(at + 12, 20));
  ASSERT_TRUE(saved) << doc;
  EXPECT_GE(saved->unix(), before.unix());
  EXPECT_LE(saved->unix(), before.unix() + 5);
}

TEST(HarWrite, TextThatIsNotUTF8) {
  // Each stray byte of a text is written as the escape of U+FFFD. Read back,
  // the text holds U+FFFD itself, which is written as it is: the first save
  // of such a flow is the only one that changes it.
  Flow f;
  f.ID = 1;
  f.Req.URL = url("http://h/");
  f.Req.Header.add("X-Latin", "caf\xE9 \xE2\x82");
  std::vector<FlowPtr> flows = {std::make_shared<Flow>(f)};
  std::string first = writeOK(flows, HARMeta{.SavedAt = kSaved});
  EXPECT_NE(first.find(R"("value": "caf\ufffd \ufffd\ufffd")"), std::string::npos) << first;

  auto back = har::Decode(first);
  ASSERT_OK(back);
  EXPECT_EQ((*back)[0].Req.Header.get("X-Latin"), "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD");
  flows = {std::make_shared<Flow>((*back)[0])};
  std::string second = writeOK(flows, HARMeta{.SavedAt = kSaved});
  EXPECT_NE(second.find("\"value\": \"caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos) << second;
  back = har::Decode(second);
  ASSERT_TRUE(back);
  flows = {std::make_shared<Flow>((*back)[0])};
  EXPECT_EQ(writeOK(flows, HARMeta{.SavedAt = kSaved}), second);
}

TEST(HarWrite, StatusTexts) {
  const std::pair<int, std::string_view> cases[] = {
      {0, ""},          {100, "Continue"}, {103, "Early Hints"}, {226, "IM Used"}, {302, "Found"}, {306, ""},
      {413, "Request Entity Too Large"},   {414, "Request URI Too Long"},
      {416, "Requested Range Not Satisfiable"}, {418, "I'm a teapot"}, {419, ""}, {422, "Unprocessable Entity"},
      {425, "Too Early"}, {427, ""},       {451, "Unavailable For Legal Reasons"}, {509, ""},
      {511, "Network Authentication Required"}, {-1, ""},  {999, ""},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(statusText(code), text) << code;
}

TEST(HarWrite, FailingOutputStopsTheWriting) {
  std::vector<FlowPtr> flows;
  for (int i = 0; i < 3; ++i) {
    Flow f = *goldenFlows()[0];
    f.ID = i + 1;
    f.Resp.Body = std::string(400'000, 'x');
    flows.push_back(std::make_shared<Flow>(std::move(f)));
  }
  int calls = 0;
  auto r = WriteHAR(
      [&](std::string_view) -> base::Result<void> {
        ++calls;
        return base::fail("write out.har: no space left on device");
      },
      flows, HARMeta{.SavedAt = kSaved});
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("write out.har: no space left on device"));
  EXPECT_EQ(calls, 1);
}

// The HAR 1.2 schema, and the checks Chromium's devtools make when they
// load a file, run by node over our output. Needs node and the npm package
// har-validator: scripts/install-deps installs Debian's (node-har-validator,
// in /usr/share/nodejs); tests/fixtures/har/install-validator.sh puts npm's
// in $PELWIN_NODE_MODULES (by default ~/.cache/pelwin/node/node_modules),
// which is looked at first. A machine without them fails here rather than
// passing over the check.
TEST(HarWrite, OutputValidatesAgainstTheSchema) {
  const char* home = std::getenv("HOME");
  std::vector<std::string> places;
  if (const char* m = std::getenv("PELWIN_NODE_MODULES")) places.push_back(m);
  if (home != nullptr) places.push_back(std::string(home) + "/.cache/pelwin/node/node_modules");
  places.push_back("/usr/share/nodejs");
  std::string modules;
  for (const std::string& p : places) {
    if (modules.empty() && base::fileExists(p + "/har-validator/package.json")) modules = p;
  }
  ASSERT_EQ(testing::run({"node", "--version"}).status, 0) << "node is not installed: run scripts/install-deps";
  ASSERT_FALSE(modules.empty()) << "har-validator is not installed: run scripts/install-deps";

  std::string dir = ::testing::TempDir() + "har-schema-" + std::to_string(::getpid());
  ASSERT_TRUE(base::mkdirAll(dir, 0755));
  std::vector<std::string> files;
  auto save = [&](const std::string& name, std::span<const FlowPtr> flows, const HARMeta& meta) {
    std::string path = dir + "/" + name;
    ASSERT_TRUE(base::writeFile(path, writeOK(flows, meta), 0644));
    files.push_back(path);
  };
  save("golden.har", goldenFlows(), HARMeta{.Issues = goldenIssues(), .SavedAt = kSaved});
  save("empty.har", {}, HARMeta{.SavedAt = kSaved});
  auto recorded = har::Import("fixtures/har/chromium-recorded.har");
  ASSERT_OK(recorded);
  std::vector<FlowPtr> flows;
  for (Flow& f : *recorded) flows.push_back(std::make_shared<Flow>(std::move(f)));
  save("recorded.har", flows, HARMeta{.SavedAt = kSaved});

  std::vector<std::string> argv = {"node", "fixtures/har/validate.cjs"};
  argv.insert(argv.end(), files.begin(), files.end());
  auto res = testing::run(argv, {{"NODE_PATH", modules}});
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_EQ(res.out, "ok " + files[0] + "\nok " + files[1] + "\nok " + files[2] + "\n") << res.err;
  // Tidying up: a file left behind in the temp folder harms no later test.
  for (const auto& f : files) (void)base::removeFile(f);
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace pelwin::exporter
