// The Markdown and HTML reports: goldens of a capture with a CAS login
// loop, failures, slow requests and a code with more than ten findings;
// the edge cases of the view; and crafted captures that try to put markup
// into either report. PELWIN_UPDATE_GOLDEN=1 rewrites the goldens.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "export/export.h"
#include "support/flow.h"
#include "support/process.h"
#include "support/result.h"
#include "support/tempdir.h"

namespace pelwin::exporter {
namespace report_test {

using capture::Flow;

// 2025-12-14 16:47 UTC.
const base::Time kNow = base::Time::fromUnix(1765730820, 0);
// The capture starts an hour before.
constexpr int64_t kStart = 1765727220;

const Redactor::Key kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class Capture {
 public:
  Flow& add(std::string client, std::string method, std::string_view url, int status,
            std::chrono::milliseconds took = std::chrono::milliseconds(40)) {
    const auto id = static_cast<int64_t>(flows_.size()) + 1;
    FlowBuilder b(id);
    b.started(base::Time::fromUnix(kStart + 2 * id, 0, 3600))
        .duration(took)
        .client(std::move(client))
        .method(std::move(method))
        .proto("HTTP/1.1")
        .status(status);
    if (!url.empty()) b.urlWithScheme(url);
    auto f = b.ptr();
    flows_.push_back(f);
    return *f;
  }
  std::vector<capture::FlowPtr> flows() const { return {flows_.begin(), flows_.end()}; }

 private:
  std::vector<std::shared_ptr<Flow>> flows_;
};

// Two clients: one caught in a CAS login loop, one with failures, slow
// answers, a dozen cacheable responses without validators and texts
// holding "|" and "<".
std::vector<capture::FlowPtr> fixture() {
  Capture c;
  const std::string swym = "https://swym.example.com/3dswym/";
  const std::string login =
      "https://passport.example.com/3dpassport/login?service=https%3A%2F%2Fswym.example.com%2F3dswym%2F";
  for (std::string ticket : {"ST-301-aQ93kd", "ST-302-bX81mz", "ST-303-cR27pw"}) {
    c.add("10.0.0.5", "GET", swym, 302).Resp.Header.add("Location", login);
    Flow& l = c.add("10.0.0.5", "GET", login, 302);
    l.Req.Header.add("Cookie", "TGC=TGT-7-Kq2m-cas");
    l.Resp.Header.add("Location", swym + "?ticket=" + ticket);
    c.add("10.0.0.5", "GET", swym + "?ticket=" + ticket, 302).Resp.Header.add("Location", swym);
  }
  c.add("10.0.0.5", "GET", swym, 302).Resp.Header.add("Location", login);

  for (int i = 1; i <= 12; ++i) {
    Flow& f = c.add("10.0.0.9", "GET", "https://api.example.com/items/" + std::to_string(i), 200);
    f.Resp.Header.add("Cache-Control", "max-age=60");
    f.Resp.Header.add("Content-Type", "application/json");
    f.Resp.Body = R"({"owner":"jo@example.com","id":)" + std::to_string(i) + "}";
  }
  Flow& search = c.add("10.0.0.9", "GET", "https://api.example.com/search?q=a|b&sort=<new>", 200,
                       std::chrono::milliseconds(4230));
  search.Timing.Wait = std::chrono::milliseconds(4100);
  Flow& order = c.add("10.0.0.9", "POST", "https://api.example.com/orders?user=alice", 503,
                      std::chrono::milliseconds(850));
  order.Req.Header.add("Authorization", "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbGljZSJ9.c2ln");
  c.add("10.0.0.9", "GET", "https://db.example.com/health", 0, std::chrono::milliseconds(12)).Error =
      "dial tcp: lookup db<1>.example.com: no such host";
  c.add("10.0.0.9", "GET", "", 0, std::chrono::milliseconds(0)).Error = "malformed request line";
  c.add("10.0.0.9", "GET", "https://cdn.example.com/app.js", 200, std::chrono::milliseconds(1500));
  c.add("10.0.0.9", "GET", "https://cdn.example.com/logo.png", 200, std::chrono::milliseconds(999));
  c.add("10.0.0.9", "GET", "https://cdn.example.com/font.woff2", 200, std::chrono::milliseconds(1000));
  c.add("10.0.0.9", "GET", "wss://live.example.com/socket", 101, std::chrono::milliseconds(2));
  return c.flows();
}

// The fixture redacted with a fixed key, so that the placeholders in the
// goldens stay the same from run to run.
Prepared prepared() {
  Redactor r(kKey);
  auto copies = r.Flows(fixture());
  Prepared p = Prepare(std::vector<capture::FlowPtr>(copies.begin(), copies.end()), false);
  p.Redacted = true;
  return p;
}

struct Written {
  base::Result<void> result;
  std::string text;
  size_t writes = 0;
};

Written markdown(const Prepared& p) {
  Written w;
  w.result = WriteMarkdown(
      [&](std::string_view s) -> base::Result<void> {
        ++w.writes;
        w.text.append(s);
        return {};
      },
      p, kNow);
  return w;
}

Written html(const Prepared& p) {
  Written w;
  w.result = WriteHTML(
      [&](std::string_view s) -> base::Result<void> {
        ++w.writes;
        w.text.append(s);
        return {};
      },
      p, kNow);
  return w;
}

// Tests run in the tests folder.
std::string fixturePath(const std::string& name) { return "fixtures/export/" + name; }

void expectGolden(const std::string& name, const std::string& got) {
  const std::string path = fixturePath(name);
  if (const char* update = std::getenv("PELWIN_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing; run with PELWIN_UPDATE_GOLDEN=1";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << "differs from " << path << "; run with PELWIN_UPDATE_GOLDEN=1 to rewrite";
}

TEST(Report, MarkdownGolden) {
  Written w = markdown(prepared());
  ASSERT_TRUE(w.result);
  EXPECT_EQ(w.writes, 1u);
  expectGolden("report.md", w.text);
}

TEST(Report, HTMLGolden) {
  Written w = html(prepared());
  ASSERT_TRUE(w.result);
  expectGolden("report.html", w.text);
}

// What the goldens show, spelled out where a reader of the golden could
// miss it.
TEST(Report, FixtureHighlights) {
  std::string md = markdown(prepared()).text;
  // Twelve findings of one code: ten items, the overflow line, the count.
  EXPECT_NE(md.find("| WARN | 12 | `cache.no-validator` |"), std::string::npos);
  EXPECT_NE(md.find("- \u2026 and 2 more\n"), std::string::npos);
  // The loop's bad steps, and no ticket anywhere.
  EXPECT_NE(md.find("4. service \u2014 `GET /3dswym/` (#4) **\u2190 break: bounced back to login**\n"), std::string::npos);
  EXPECT_EQ(md.find("ST-301"), std::string::npos);
  EXPECT_EQ(md.find("alice"), std::string::npos);
  EXPECT_EQ(md.find("jo@example.com"), std::string::npos);
  // "|" stays in a finding, becomes %7C in the table; "<" is a reference.
  EXPECT_NE(md.find("`https://api.example.com/search?q=a%7Cb&sort=<new>` |"), std::string::npos);
  EXPECT_NE(md.find("q=a|b&sort=&lt;new&gt;"), std::string::npos);
  EXPECT_NE(md.find("| 26 | GET | \u2014 | 0s | malformed request line | `(no url)` |"), std::string::npos) << md;
  // Slow rows: longest first, 999 ms left out, 1000 ms in.
  size_t longest = md.find("| 4.23s | slow |"), next = md.find("| 1.5s | slow |"), last = md.find("| 1s | slow |");
  EXPECT_LT(longest, next);
  EXPECT_LT(next, last);
  EXPECT_NE(last, std::string::npos);
  EXPECT_EQ(md.find("logo.png` |"), std::string::npos);
}

// How every unredacted report written at kNow begins.
const std::string kUnredactedHead =
    "# Pelwin Report\n\n"
    "Generated 2025-12-14 16:47 UTC by Pelwin 0.9.4. **Not redacted: this report may contain cookies, tokens and "
    "user names.**\n\n"
    "## Capture\n\n";

TEST(Report, Empty) {
  Written w = markdown(Prepared{});
  ASSERT_TRUE(w.result);
  EXPECT_EQ(w.text,
            kUnredactedHead +
            "- Flows: 0\n"
            "- Sessions: 0\n"
            "- Hosts (0): none\n"
            "- Issues: 0 errors, 0 warnings, 0 informational\n\n"
            "## Issue summary\n\n"
            "No issues found.\n\n"
            "## Sessions\n");
  std::string page = html(Prepared{}).text;
  EXPECT_NE(page.find("<li>Hosts (0): <code></code></li>"), std::string::npos);
  EXPECT_NE(page.find("<p>No issues found.</p>"), std::string::npos);
  EXPECT_EQ(page.find("<h2>Findings</h2>"), std::string::npos);
  EXPECT_EQ(page.find("<h2>Failed and slow requests</h2>"), std::string::npos);
  EXPECT_NE(page.find("<b>Not redacted:</b>"), std::string::npos);
}

// A small capture, with the text its report must be, step by step.
TEST(Report, MarkdownOfASmallCapture) {
  Capture c;
  c.add("10.0.0.5", "GET", "https://a.test/x?k=1", 503, std::chrono::milliseconds(850));
  c.add("10.0.0.5", "POST", "https://b.test:8443/api", 200, std::chrono::milliseconds(1500));
  Prepared p;
  p.Flows = c.flows();
  p.Sessions.push_back(Session{.ID = "s1", .Flows = p.Flows, .Hosts = {"https://a.test", "https://b.test:8443"}});
  p.Issues = {
      diag::Issue{.Code = "upstream.failed", .Severity = diag::Error, .Title = "Upstream request failed",
                  .Detail = "GET https://a.test/x?k=1 \u2014 HTTP 503 \u2014 said <busy>",
                  .Hint = "Check the upstream service.", .FlowID = 1},
      diag::Issue{.Code = "timing.slow", .Severity = diag::Warning, .Title = "Slow response",
                  .Detail = "POST https://b.test:8443/api \u2014 1.5s > 1s", .FlowID = 2},
      diag::Issue{.Code = "cookie.lost", .Severity = diag::Info, .Title = "Cookie | lost", .Detail = "line one\nline two",
                  .SessionID = "s1"},
  };
  Written w = markdown(p);
  ASSERT_TRUE(w.result);
  EXPECT_EQ(w.text,
            kUnredactedHead +
            "- Flows: 2\n"
            "- Time range: 2025-12-14T15:47:02Z to 2025-12-14T15:47:05Z\n"
            "- Sessions: 1\n"
            "- Hosts (2): `a.test`, `b.test:8443`\n"
            "- Issues: 1 errors, 1 warnings, 1 informational\n"
            "\n## Issue summary\n\n"
            "| Severity | Count | Code | Finding |\n|---|---:|---|---|\n"
            "| ERROR | 1 | `upstream.failed` | Upstream request failed |\n"
            "| WARN | 1 | `timing.slow` | Slow response |\n"
            "| INFO | 1 | `cookie.lost` | Cookie \\| lost |\n"
            "\n## Findings\n"
            "\n### ERROR: Upstream request failed (`upstream.failed`, 1\u00d7)\n\n"
            "**Hint:** Check the upstream service.\n\n"
            "- #1: GET https://a.test/x?k=1 \u2014 HTTP 503 \u2014 said &lt;busy&gt;\n"
            "\n### WARN: Slow response (`timing.slow`, 1\u00d7)\n\n"
            "- #2: POST https://b.test:8443/api \u2014 1.5s &gt; 1s\n"
            "\n### INFO: Cookie | lost (`cookie.lost`, 1\u00d7)\n\n"
            "- session s1: line one line two\n"
            "\n## Sessions\n"
            "\n### Session s1\n\n2 flows across `https://a.test`, `https://b.test:8443`\n"
            "\n## Failed and slow requests\n\n"
            "| # | Method | Status | Time | Note | URL |\n|---:|---|---|---:|---|---|\n"
            "| 1 | GET | 503 | 850ms | server error | `https://a.test/x?k=1` |\n"
            "| 2 | POST | 200 | 1.5s | slow | `https://b.test:8443/api` |\n");
}

std::shared_ptr<Flow> failed(int64_t id, std::string method, base::Url url, std::string error) {
  return FlowBuilder(id).method(std::move(method)).url(std::move(url)).error(std::move(error)).ptr();
}

// A hand-made export with markup wherever a captured text can land.
Prepared crafted() {
  const std::string payload = "<script>alert(1)</script>\"'&";
  base::Url url;
  url.scheme = "https";
  url.host = "evil.example\"><img src=x onerror=alert(1)>";
  url.path = "/a`b``c";
  url.raw_query = "x=`|<b>|`&y=1";

  Prepared p;
  auto a = failed(1, payload + "|GET", url, "**bold** [link](javascript:alert(1)) ![i](https://t.example/p.png)\n# H | c");
  // A CAS step: its text is the method and the path.
  auto b = failed(2, "GET", *base::Url::parse("https://s.example.com/3dspace/"), "");
  b->Req.Method = payload;
  b->Resp.StatusCode = 302;
  b->Resp.Header.add("Location", "https://p.example.com/3dpassport/login?service=x");
  auto c = failed(3, "GET", *base::Url::parse("https://p.example.com/3dpassport/login?service=x"), "");
  c->Resp.StatusCode = 200;
  p.Flows = {a, b, c};
  p.Sessions.push_back(Session{.ID = "s1", .Flows = {b, c}, .Hosts = {url.host, "h`x"}});
  p.Issues.push_back(diag::Issue{.Code = "upstream.failed",
                                 .Severity = diag::Error,
                                 .Title = "Title " + payload + " | pipe",
                                 .Detail = "detail " + payload + " `code` _em_ *em* ~~del~~ [l](u) ![i](u) <http://x>\\",
                                 .Hint = "hint " + payload + " **strong**",
                                 .FlowID = 1});
  p.Issues.push_back(diag::Issue{.Code = "x.y", .Severity = diag::Info, .Detail = "d", .SessionID = payload});
  return p;
}

// Markdown rendered by a real CommonMark renderer with GitHub's tables and
// strike-through.
std::string renderMarkdown(const std::string& md) {
  testing::TempDir dir;
  std::ofstream(dir / "r.md", std::ios::binary) << md;
  auto r = testing::run({"/bin/sh", "-c", "cmark-gfm -e table -e strikethrough < " + dir / "r.md"});
  EXPECT_EQ(r.status, 0) << "cmark-gfm (scripts/install-deps installs it): " << r.err;
  return r.out;
}

// Nothing from the capture becomes an element. Titles, hints and session
// names are the program's own and written as they are, so they carry no
// markup here.
TEST(ReportInjection, MarkdownRendersAsText) {
  Prepared p = crafted();
  for (diag::Issue& i : p.Issues) {
    i.Title = "Upstream request failed | pipe";
    i.Hint = i.Hint.empty() ? "" : "Check the gateway.";
    if (!i.SessionID.empty()) i.SessionID = "s1";
  }
  const std::string out = renderMarkdown(markdown(p).text);
  for (const char* bad : {"<script", "<img", "<a ", "<em>", "<del>", "<b>", "<h1>H"}) {
    EXPECT_EQ(out.find(bad), std::string::npos) << bad << " in\n" << out;
  }
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  // Only the report's own: "Not redacted", one hint.
  EXPECT_EQ(count("<strong>"), 2u) << out;
  EXPECT_EQ(count("<h1>"), 1u);
  // Every row of both tables keeps its cells.
  std::regex row("<tr>([\\s\\S]*?)</tr>");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator(); ++it) {
    std::string cells = (*it)[1];
    size_t n = 0;
    for (size_t at = cells.find("<t"); at != std::string::npos; at = cells.find("<t", at + 1)) ++n;
    EXPECT_TRUE(n == 4 || n == 6) << cells;
  }
  // Code spans hold the text whole, backticks and all.
  EXPECT_NE(out.find("<code>https://evil.example&quot;&gt;&lt;img%20src=x%20onerror=alert(1)&gt;/a%60b%60%60c?x=`%7C&lt;b&gt;%7C`&amp;y=1</code>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<code>h`x</code>"), std::string::npos) << out;
  EXPECT_NE(out.find("detail &lt;script&gt;alert(1)&lt;/script&gt;&quot;'&amp; `code` _em_ *em* ~~del~~ [l](u) ![i](u) "
                     "&lt;http://x&gt;\\"),
            std::string::npos)
      << out;
}

// Details as a reader sees them once rendered: the escapes against markup
// disappear, "<" and ">" come out as themselves, and an image in a detail
// stays text.
TEST(ReportInjection, DetailsRenderAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET https://a.test/a_b_c/x*y*z?k=__v__ \u2014 HTTP 503", "GET https://a.test/a_b_c/x*y*z?k=__v__ \u2014 HTTP 503"},
      {"boom <x>", "boom &lt;x&gt;"},
      {"> quoted? no", "&gt; quoted? no"},
      {"see ![x](http://evil/t.png) here", "see ![x](http://evil/t.png) here"},
      {"a `b` c \\ *d* _e_ ~~f~~ [g](h)", "a `b` c \\ *d* _e_ ~~f~~ [g](h)"},
  };
  for (const auto& [detail, rendered] : cases) {
    Prepared p;
    p.Issues.push_back(diag::Issue{.Code = "c", .Title = "T", .Detail = detail, .FlowID = 1});
    std::string md = markdown(p).text;
    std::string out = renderMarkdown(md);
    EXPECT_NE(out.find("<li>#1: " + rendered + "</li>"), std::string::npos) << detail << "\n" << md << "\n" << out;
    EXPECT_EQ(out.find("<img"), std::string::npos) << detail;
  }
}

// Punctuation that makes no markup is left as it is.
TEST(ReportInjection, OrdinaryTextStays) {
  Prepared p;
  const std::string detail =
      "GET https://h/a_b?x=1&y=2 \u2014 X-Forwarded-* and (TGC*) 2*3 snake_case C:\\Users [\"a\" \"b\"] (D7) ~/x";
  p.Issues.push_back(diag::Issue{.Code = "c", .Title = "X-Forwarded-* disagrees", .Detail = detail, .FlowID = 1});
  std::string md = markdown(p).text;
  EXPECT_NE(md.find("- #1: " + detail + "\n"), std::string::npos) << md;
  EXPECT_NE(md.find("### INFO: X-Forwarded-* disagrees (`c`, 1\u00d7)"), std::string::npos) << md;
}

// Every captured text lands in element text, escaped; the page's only
// elements and attributes are its own.
TEST(ReportInjection, HTMLEscapesEveryValue) {
  std::string page = html(crafted()).text;
  const std::set<std::string> tags = {"!DOCTYPE", "html", "head", "meta", "title", "style",  "body", "main",
                                      "h1",       "h2",   "h3",   "p",    "b",     "section", "ul",  "ol",
                                      "li",       "span", "code", "div",  "table", "thead",  "tbody", "tr",
                                      "th",       "td"};
  std::regex tag("<(/?)([!A-Za-z0-9]+)([^>]*)>");
  std::regex attr("\\s([a-z-]+)=\"([^\"]*)\"");
  const std::set<std::string> attrs = {"lang", "charset", "name", "content", "http-equiv", "class"};
  for (auto it = std::sregex_iterator(page.begin(), page.end(), tag); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(tags.contains((*it)[2])) << (*it)[0];
    std::string rest = (*it)[3];
    for (auto a = std::sregex_iterator(rest.begin(), rest.end(), attr); a != std::sregex_iterator(); ++a) {
      EXPECT_TRUE(attrs.contains((*a)[1])) << (*it)[0];
    }
  }
  size_t style = page.find("</style>");
  ASSERT_NE(style, std::string::npos);
  std::string body = page.substr(style);
  for (const char* bad : {"<script", "<img", "onerror=alert(1)>", "\"'&", "href", "style="}) {
    EXPECT_EQ(body.find(bad), std::string::npos) << bad;
  }
  const std::string escaped = "&lt;script&gt;alert(1)&lt;/script&gt;&#34;&#39;&amp;";
  EXPECT_NE(body.find("<td>" + escaped + "|GET</td>"), std::string::npos);                           // method
  EXPECT_NE(body.find("<li>no session <code>" + escaped + " /3dspace/</code>"), std::string::npos);      // step
  EXPECT_NE(body.find("evil.example&#34;&gt;&lt;img src=x onerror=alert(1)&gt;"), std::string::npos); // host
  EXPECT_NE(body.find("<span class=\"mono\">detail " + escaped), std::string::npos);                  // detail
  EXPECT_NE(body.find("<p><b>Hint:</b> hint " + escaped), std::string::npos);
  EXPECT_NE(body.find("<span class=\"dim\">session " + escaped + "</span>"), std::string::npos);
  EXPECT_NE(body.find("<td class=\"mono\">https://evil.example&#34;&gt;"), std::string::npos);        // URL
}

TEST(ReportHTML, TextThatIsNoUTF8StaysValid) {
  Prepared p;
  p.Issues.push_back(diag::Issue{.Code = "c", .Detail = std::string("a\xff\0b\xef\xbf\xbe", 7), .FlowID = 1});
  std::string page = html(p).text;
  EXPECT_NE(page.find("a&#xfffd;\xef\xbf\xbd" "b&#xfffe;"), std::string::npos);
}

TEST(ReportHTML, WriteFailureEndsThePage) {
  Prepared big = prepared();
  for (int i = 0; i < 2000; ++i) big.Issues.push_back(big.Issues.front());
  size_t calls = 0;
  auto r = WriteHTML(
      [&](std::string_view) -> base::Result<void> {
        ++calls;
        return base::fail("write report.html: no space left on device");
      },
      big, kNow);
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("write report.html: no space left on device"));
  EXPECT_EQ(calls, 1u);

  auto m = WriteMarkdown([](std::string_view) -> base::Result<void> { return base::fail("closed"); }, big, kNow);
  ASSERT_FALSE(m);
  EXPECT_THAT(m, HasError("closed"));
}

}  // namespace
}  // namespace pelwin::exporter
