#include "ui/model/compose.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result.h"

namespace pelwin::ui {
namespace compose_test {

using namespace std::chrono_literals;

base::Header header(std::initializer_list<std::pair<std::string, std::string>> fields) {
  base::Header h;
  for (const auto& [k, v] : fields) h.add(k, v);
  return h;
}

TEST(Compose, HeaderTextRoundTrip) {
  base::Header h = header({{"X-Trace", "b"}, {"accept", "*/*"}, {"x-trace", "a"}, {"Cookie", "k=v; k2=v2"}});
  const std::string text = "Accept: */*\nCookie: k=v; k2=v2\nX-Trace: b\nX-Trace: a";
  EXPECT_EQ(headerText(h), text);
  auto back = parseHeaderText(text);
  ASSERT_OK(back);
  EXPECT_EQ(*back, header({{"Accept", "*/*"}, {"Cookie", "k=v; k2=v2"}, {"X-Trace", "b"}, {"X-Trace", "a"}}));
  EXPECT_EQ(headerText(*back), text);
  EXPECT_EQ(headerText({}), "");
}

TEST(Compose, ParseHeaderText) {
  struct Case {
    std::string text;
    base::Header want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n \t\r\n\n", {}},
      {"A: 1\r\nB: 2\r\n", header({{"A", "1"}, {"B", "2"}})},  // Windows line ends
      {"x-a: 1\n\nX-A: 2", header({{"X-A", "1"}, {"X-A", "2"}})},
      {"  content-type :  text/plain ; q=1  ", header({{"Content-Type", "text/plain ; q=1"}})},
      {"Referer: http://h:8/x", header({{"Referer", "http://h:8/x"}})},  // cut at the first colon
      {"X-Empty:", header({{"X-Empty", ""}})},
  };
  for (const auto& c : cases) {
    auto got = parseHeaderText(c.text);
    ASSERT_OK(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }

  struct Bad {
    std::string text, want;
  };
  const std::vector<Bad> bad = {
      {"Host: x\n\nAccept", R"(line 3: want "Name: value", got "Accept")"},
      {"Host: x\r\n\r\n  Accept \r\n", R"(line 3: want "Name: value", got "Accept")"},
      {": value", R"(line 1: want "Name: value", got ": value")"},
      {"A: 1\n  :x", R"(line 2: want "Name: value", got ":x")"},
      {":authority: h", R"(line 1: want "Name: value", got ":authority: h")"},  // the first colon ends the name
      {"say \"hi\"\tthere", R"(line 1: want "Name: value", got "say \"hi\"\tthere")"},
      {"\x01oops\\", R"(line 1: want "Name: value", got "\x01oops\\")"},
  };
  for (const auto& b : bad) {
    auto got = parseHeaderText(b.text);
    ASSERT_FALSE(got.has_value()) << b.text;
    EXPECT_THAT(got, HasError(b.want));
  }
}

std::string bodyOf(engine::Request& r) {
  if (!r.body) return "(none)";
  auto data = engine::readAll(*r.body);
  return data ? *data : "(error)";
}

TEST(Compose, BuildRequest) {
  auto r = buildRequest("", "https://h.example/p?q=1", "", "");
  ASSERT_OK(r);
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->url.string(), "https://h.example/p?q=1");
  EXPECT_TRUE(r->header.empty());  // nothing added
  EXPECT_EQ(bodyOf(*r), "(none)");
  EXPECT_EQ(r->contentLength, 0);

  r = buildRequest(" post ", " HTTPS://H.example:8443/a ", "content-type: text/plain\nX-A: 1\nx-a: 2", "hello");
  ASSERT_OK(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->url.scheme, "https");
  EXPECT_EQ(r->url.host, "H.example:8443");
  EXPECT_EQ(r->header, header({{"Content-Type", "text/plain"}, {"X-A", "1"}, {"X-A", "2"}}));
  EXPECT_EQ(r->contentLength, 5);
  EXPECT_EQ(bodyOf(*r), "hello");

  r = buildRequest("get", "http://h.example:/x", "", "");
  ASSERT_OK(r);
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->url.host, "h.example");  // an empty port is the default one

  struct Bad {
    std::string method, url, headers, want;
  };
  const std::vector<Bad> bad = {
      {"", "", "", R"(url: "" is not absolute (want http://… or https://…))"},
      {"", "  /relative?x ", "", R"(url: "  /relative?x " is not absolute (want http://… or https://…))"},
      {"", "example.com/x", "", R"(url: "example.com/x" is not absolute (want http://… or https://…))"},
      {"", "ftp://h/x", "", R"(url: unsupported scheme "ftp" (want http or https))"},
      {"", "MailTo:a@b.example", "", R"(url: unsupported scheme "mailto" (want http or https))"},
      {"", "ws://h/", "", R"(url: unsupported scheme "ws" (want http or https))"},
      {"", "http://h/%zz", "", R"(url: parse "http://h/%zz": invalid URL escape "%zz")"},
      {"", "http://[::1/", "", R"(url: parse "http://[::1/": missing ']' in host)"},
      {"", "https://h/", "A: 1\nAccept", R"(line 2: want "Name: value", got "Accept")"},
      {"GE T", "https://h/", "", R"(request: net/http: invalid method "GE T")"},
      {"gét", "https://h/", "", R"(request: net/http: invalid method "GÉT")"},
      {"GET\"", "https://h/", "", R"(request: net/http: invalid method "GET\"")"},
      // Checked in order: the URL before the header, both before the method.
      {"GE T", "ftp://h/", "Accept", R"(url: unsupported scheme "ftp" (want http or https))"},
      {"GE T", "https://h/", "Accept", R"(line 1: want "Name: value", got "Accept")"},
  };
  for (const auto& b : bad) {
    auto got = buildRequest(b.method, b.url, b.headers, "");
    ASSERT_FALSE(got.has_value()) << b.method << " " << b.url;
    EXPECT_THAT(got, HasError(b.want));
  }
}

TEST(Compose, ReplayHeadersDropPseudoHeaders) {
  base::Header h = header({{":authority", "h"}, {"Accept", "a"}, {":path", "/"}, {"X-A", "1"}, {"x-a", "2"}});
  EXPECT_EQ(replayHeaders(h), header({{"Accept", "a"}, {"X-A", "1"}, {"X-A", "2"}}));
  EXPECT_EQ(headerText(replayHeaders(h)), "Accept: a\nX-A: 1\nX-A: 2");
}

TEST(Compose, SendReports) {
  EXPECT_EQ(replayedText(7, 302, 1234567us), "replayed #7 → 302 in 1.235s");
  EXPECT_EQ(sentText(200, 87400us), "sent → 200 in 87ms");
  EXPECT_EQ(sentText(500, 0ns), "sent → 500 in 0s");
  EXPECT_EQ(sentText(204, 1500ms), "sent → 204 in 1.5s");
  EXPECT_EQ(sentText(204, 2034400us), "sent → 204 in 2.034s");
  EXPECT_EQ(sentText(204, 1000500us), "sent → 204 in 1.001s");  // halves away from zero
  EXPECT_EQ(sentText(204, 62500ms), "sent → 204 in 1m2.5s");
  EXPECT_EQ(sentText(204, 3603s), "sent → 204 in 1h0m3s");
}

}  // namespace
}  // namespace pelwin::ui
