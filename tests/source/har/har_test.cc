#include "source/har/har.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/fs.h"
#include "support/result.h"
#include "support/tempdir.h"

namespace pelwin::har {
namespace har_test {

using capture::Flow;
using namespace std::chrono_literals;

// A document whose entries are the given JSON texts.
std::string doc(const std::vector<std::string>& entries) {
  std::string d = R"({"log":{"version":"1.2","entries":[)";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) d += ",";
    d += entries[i];
  }
  return d + "]}}";
}

std::vector<Flow> decodeOK(const std::string& d) {
  auto r = Decode(d);
  EXPECT_OK(r) << "\n" << d.substr(0, 300);
  return r ? std::move(*r) : std::vector<Flow>{};
}

Flow one(const std::string& entry) {
  auto flows = decodeOK(doc({entry}));
  EXPECT_EQ(flows.size(), 1u);
  return flows.empty() ? Flow{} : flows[0];
}

std::string fixture(const std::string& name) {
  auto data = base::readFile("fixtures/har/" + name);
  EXPECT_OK(data);
  return data ? *data : std::string();
}

TEST(HarRead, IdentifiersAreRestoredAllOrNothing) {
  auto ext = [](const std::string& members) { return R"({"_pelwin":{)" + members + "}}"; };
  auto flows = decodeOK(doc({ext(R"("id":7,"replayedFrom":3)"), ext(R"("id":3)"), ext(R"("id":12,"replayedFrom":99)")}));
  ASSERT_EQ(flows.size(), 3u);
  EXPECT_EQ(flows[0].ID, 7);
  EXPECT_EQ(flows[1].ID, 3);
  EXPECT_EQ(flows[2].ID, 12);
  EXPECT_EQ(flows[0].ReplayedFrom, 3);
  EXPECT_EQ(flows[2].ReplayedFrom, 99);  // names a flow not in the file: kept

  const std::vector<std::vector<std::string>> positional = {
      {ext(R"("id":7,"replayedFrom":3)"), ext(R"("id":7)"), ext(R"("id":12,"replayedFrom":7)")},
      {ext(R"("id":7,"replayedFrom":3)"), ext(R"("id":0)"), ext(R"("id":12,"replayedFrom":7)")},
      {ext(R"("id":7,"replayedFrom":3)"), ext(R"("id":-4)"), ext(R"("id":12,"replayedFrom":7)")},
      {ext(R"("id":7,"replayedFrom":3)"), "{}", ext(R"("id":12,"replayedFrom":7)")},
      {ext(R"("id":7,"replayedFrom":3)"), R"({"_pelwin":null})", ext(R"("id":12,"replayedFrom":7)")},
  };
  for (const auto& entries : positional) {
    flows = decodeOK(doc(entries));
    ASSERT_EQ(flows.size(), 3u);
    for (int64_t k = 0; k < 3; ++k) {
      EXPECT_EQ(flows[k].ID, k + 1) << doc(entries);
      EXPECT_EQ(flows[k].ReplayedFrom, 0) << doc(entries);
    }
  }
}

TEST(HarRead, ForeignBodiesAreCappedOursKeptWhole) {
  const std::string big(kForeignBodyCap + 1, 'x');
  const std::string exact(kForeignBodyCap, 'y');
  auto content = [](const std::string& text) { return R"({"response":{"content":{"text":")" + text + R"("}}})"; };

  Flow f = one(content(big));
  EXPECT_EQ(f.Resp.Body, big.substr(0, kForeignBodyCap));
  EXPECT_TRUE(f.Resp.BodyTruncated);
  f = one(content(exact));
  EXPECT_EQ(f.Resp.Body, exact);
  EXPECT_FALSE(f.Resp.BodyTruncated);

  // A request body and a Base64 one are cut the same way (after decoding).
  f = one(R"({"request":{"postData":{"text":")" + big + R"("}}})");
  EXPECT_EQ(f.Req.Body.size(), kForeignBodyCap);
  EXPECT_TRUE(f.Req.BodyTruncated);
  f = one(R"({"response":{"content":{"encoding":"base64","text":")" + std::string(4 * 87382, 'A') + R"("}}})");
  EXPECT_EQ(f.Resp.Body, std::string(kForeignBodyCap, '\0'));
  EXPECT_TRUE(f.Resp.BodyTruncated);

  // With our extension the body stays whole and the mark is the file's.
  f = one(R"({"_pelwin":{"id":1},"response":{"content":{"text":")" + big + R"("}}})");
  EXPECT_EQ(f.Resp.Body, big);
  EXPECT_FALSE(f.Resp.BodyTruncated);
  f = one(R"({"_pelwin":{"id":1,"responseBodyTruncated":true,"requestBodyTruncated":true},)"
          R"("response":{"content":{"text":")" + big + R"("}}})");
  EXPECT_EQ(f.Resp.Body, big);
  EXPECT_TRUE(f.Resp.BodyTruncated);
  EXPECT_TRUE(f.Req.BodyTruncated);
}

TEST(HarRead, BodiesDecodeOnlyExactBase64) {
  struct Case {
    std::string entry;
    std::string req, resp;
  };
  const Case cases[] = {
      {R"({"response":{"content":{"encoding":"base64","text":"aGk/Pz8="}}})", "", "hi???"},
      // Line breaks inside the Base64 text are ignored.
      {R"({"response":{"content":{"encoding":"base64","text":"aGk/\r\nPz8="}}})", "", "hi???"},
      {R"({"response":{"content":{"encoding":"base64","text":"%%%"}}})", "", "%%%"},
      {R"({"response":{"content":{"encoding":"BASE64","text":"aGk="}}})", "", "aGk="},
      {R"({"response":{"content":{"text":"aGk="}}})", "", "aGk="},
      // Requests use the extension key _encoding, not the standard one.
      {R"({"request":{"postData":{"encoding":"base64","text":"aGk="}}})", "aGk=", ""},
      {R"({"request":{"postData":{"_encoding":"base64","text":"aGk="}}})", "hi", ""},
      {R"({"response":{"content":{"_encoding":"base64","text":"aGk="}}})", "", "aGk="},
      // Escaped text comes out unescaped; a null member leaves the body empty.
      {R"({"response":{"content":{"text":"a\"b\\c\n\u00e9"}}})", "", "a\"b\\c\n\xC3\xA9"},
      {R"({"response":{"content":{"text":null,"encoding":null}}})", "", ""},
  };
  for (const Case& c : cases) {
    Flow f = one(c.entry);
    EXPECT_EQ(f.Req.Body, c.req) << c.entry;
    EXPECT_EQ(f.Resp.Body, c.resp) << c.entry;
    EXPECT_FALSE(f.Resp.BodyTruncated);
  }
}

TEST(HarRead, Durations) {
  struct Case {
    std::string json;
    base::Duration want;
  };
  constexpr auto kMax = base::Duration(std::numeric_limits<int64_t>::max());
  const Case cases[] = {
      {"-1", 0ns},
      {"-0.5", 0ns},
      {"0", 0ns},
      {"12.9", 12'900'000ns},
      // What the writer prints for 249 ns and 1 ns reads back exactly.
      {"0.000249", 249ns},
      {"0.000001", 1ns},
      {"182.09499999450054", 182'095'000ns},
      {"0.0000004", 0ns},
      {"0.0000005", 1ns},
      {"9200000000000", 9'200'000'000'000'000'000ns},
      {"9223372036854.775", kMax},
      {"1e300", kMax},
      {"null", 0ns},
  };
  for (const Case& c : cases) {
    Flow f = one(R"({"time":)" + c.json + R"(,"timings":{"blocked":)" + c.json + R"(,"dns":)" + c.json +
                 R"(,"connect":)" + c.json + R"(,"ssl":)" + c.json + R"(,"send":)" + c.json + R"(,"wait":)" +
                 c.json + R"(,"receive":)" + c.json + "}}");
    EXPECT_EQ(f.Duration, c.want) << c.json;
    capture::Timing want{c.want, c.want, c.want, c.want, c.want, c.want, c.want};
    EXPECT_EQ(f.Timing, want) << c.json;
  }
}

TEST(HarRead, EntryFields) {
  Flow f = one(R"({
    "StartedDateTime": "2025-03-04T10:15:26.123456789123+01:00",
    "serverIPAddress": "[::1]",
    "_error": "",
    "request": {"method": "get", "URL": "WSS://h.example:8443/p?q=1", "httpVersion": "HTTP/1.1",
                "headers": [{"name": "content-type", "value": "a"}, {"name": ":authority", "value": "h"},
                            {"name": "Content-Type", "value": "b"}, {"name": "x y", "value": "c"}]},
    "response": {"status": 404, "httpVersion": "h2", "_error": "y", "content": {"size": 12}},
    "_pelwin": {"id": 5, "clientIP": "10.0.0.7"}
  })");
  EXPECT_EQ(f.ID, 5);
  EXPECT_EQ(base::formatRFC3339Nano(f.Started), "2025-03-04T10:15:26.123456789+01:00");
  EXPECT_EQ(f.Started.offset(), 3600);
  EXPECT_EQ(f.ServerIP, "[::1]");
  EXPECT_EQ(f.ClientIP, "10.0.0.7");
  EXPECT_EQ(f.Error, "y");
  EXPECT_EQ(f.Req.Method, "get");
  ASSERT_TRUE(f.Req.URL);
  EXPECT_EQ(f.Req.URL->string(), "wss://h.example:8443/p?q=1");
  EXPECT_EQ(f.Scheme, "wss");
  EXPECT_EQ(f.Req.Proto, "HTTP/1.1");
  EXPECT_EQ(f.Req.StatusCode, 0);
  ASSERT_EQ(f.Req.Header.size(), 3u);
  EXPECT_EQ(f.Req.Header.fields()[0], (base::Header::Field{"Content-Type", {"a", "b"}}));
  EXPECT_EQ(f.Req.Header.fields()[1], (base::Header::Field{":authority", {"h"}}));
  EXPECT_EQ(f.Req.Header.fields()[2], (base::Header::Field{"x y", {"c"}}));
  EXPECT_EQ(f.Resp.StatusCode, 404);
  EXPECT_EQ(f.Resp.Proto, "h2");
  EXPECT_TRUE(f.Resp.Header.empty());
  EXPECT_FALSE(f.Resp.URL);
  EXPECT_EQ(f.Resp.Method, "");

  f = one(R"({"_error": "x", "response": {"_error": "y"}})");
  EXPECT_EQ(f.Error, "x");

  // Without a start time, or with one that does not parse, Started is zero.
  EXPECT_TRUE(one("{}").Started.isZero());
  EXPECT_TRUE(one(R"({"startedDateTime":"2025-03-04 10:15:26Z"})").Started.isZero());
  EXPECT_TRUE(one(R"({"startedDateTime":"0001-01-01T00:00:00Z"})").Started.isZero());
}

TEST(HarRead, URLs) {
  // An empty url is an empty URL; one that does not parse is kept as text,
  // without URL or scheme.
  Flow f = one(R"({"request":{"url":""}})");
  ASSERT_TRUE(f.Req.URL);
  EXPECT_EQ(f.Req.URL->string(), "");
  EXPECT_EQ(f.Req.RawURL, "");

  for (std::string raw : {"https://h/50%off", "http://h/\\u0001", "https://exa mple/"}) {
    f = one(R"({"request":{"url":")" + raw + R"("}})");
    EXPECT_FALSE(f.Req.URL) << raw;
    EXPECT_EQ(f.Scheme, "") << raw;
    EXPECT_FALSE(f.Req.RawURL.empty()) << raw;
  }
  f = one(R"({"request":{"url":"https://h/50%off?x=1"}})");
  EXPECT_EQ(f.Req.RawURL, "https://h/50%off?x=1");
}

TEST(HarRead, MembersFollowGoDecoding) {
  // Case-insensitive keys, the last occurrence winning, repeated objects
  // merging, nulls leaving what was there, unknown members skipped.
  Flow f = one(R"({
    "request": {"method": "GET", "METHOD": "PUT", "url": "http://a/"},
    "request": {"httpVersion": "HTTP/2"},
    "response": {"status": 200, "Status": null, "content": {"text": "one"}, "content": {"text": null},
                 "statusText": 5, "cookies": {"not": "read"}},
    "time": 5, "TIME": null,
    "_PELWIN": {"id": 9}, "_pelwin": {"clientIP": "c"},
    "cache": [1, 2, {"deep": [[[]]]}], "pageref": null
  })");
  EXPECT_EQ(f.Req.Method, "PUT");
  ASSERT_TRUE(f.Req.URL);
  EXPECT_EQ(f.Req.URL->string(), "http://a/");
  EXPECT_EQ(f.Req.Proto, "HTTP/2");
  EXPECT_EQ(f.Resp.StatusCode, 200);
  EXPECT_EQ(f.Resp.Body, "one");
  EXPECT_EQ(f.Duration, 5ms);
  EXPECT_EQ(f.ID, 9);
  EXPECT_EQ(f.ClientIP, "c");

  // A later null extension drops the earlier one.
  f = one(R"({"_pelwin": {"id": 9, "clientIP": "c"}, "_pelwin": null})");
  EXPECT_EQ(f.ID, 1);
  EXPECT_EQ(f.ClientIP, "");
}

TEST(HarRead, BrokenTextBecomesReplacementCharacters) {
  // Browsers write lone surrogates and stray bytes inside strings.
  Flow f = one("{\"request\":{\"headers\":[{\"name\":\"X-A\",\"value\":\"caf\xE9 \\ud83d!\"}]},"
               "\"response\":{\"content\":{\"text\":\"\\udc00\xFF ok \\ud83d\\ude00\"}}}");
  EXPECT_EQ(f.Req.Header.get("X-A"), "caf\xEF\xBF\xBD \xEF\xBF\xBD!");
  EXPECT_EQ(f.Resp.Body, "\xEF\xBF\xBD\xEF\xBF\xBD ok \xF0\x9F\x98\x80");
}

TEST(HarRead, EmptyShapesGiveNoFlows) {
  for (std::string d : {"{}", "null", " null ", R"({"log":null})", R"({"log":{}})", R"({"log":{"entries":null}})",
                        R"({"log":{"entries":[]}})", R"({"other":[1,2]})"}) {
    auto r = Decode(d);
    ASSERT_OK(r) << d;
    EXPECT_TRUE(r->empty()) << d;
  }
}

TEST(HarRead, BadFilesFailWhole) {
  const std::string good = R"({"startedDateTime":"2025-03-04T10:15:26Z","response":{"status":200}})";
  const std::pair<std::string, std::string> cases[] = {
      {doc({good, good}).substr(0, 60), "unexpected end of JSON input"},
      {doc({good, R"({"response":{"status":"200"}})"}),
       "json: log.entries[1].response.status: expected an integer, found a string"},
      {doc({good, R"({"response":{"status":200.0}})"}),
       "json: log.entries[1].response.status: expected an integer, found the number 200.0"},
      {doc({good, R"({"response":{"status":2e2}})"}),
       "json: log.entries[1].response.status: expected an integer, found the number 2e2"},
      {"[" + good + "]", "json: expected an object, found an array"},
      {R"("log")", "json: expected an object, found a string"},
      {doc({good}) + " x", "invalid character 'x' after top-level value"},
      {doc({good}) + "{}", "invalid character '{' after top-level value"},
      {doc({good, "{\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}"}),
       "invalid character '[' exceeded max depth"},
      {std::string(100'000, '['), "invalid character '[' exceeded max depth"},
      // Beyond the range of a double: there is no such number.
      {doc({good, R"({"time":1e400})"}),
       "json: log.entries[1].time: expected a number, found the number 1e400, which is out of range"},
      {doc({good, R"({"timings":{"wait":-1e309}})"}),
       "json: log.entries[1].timings.wait: expected a number, found the number -1e309, which is out of range"},
      {doc({good, R"({"_pelwin":{"id":1.5}})"}),
       "json: log.entries[1]._pelwin.id: expected an integer, found the number 1.5"},
      {doc({good, R"({"_pelwin":{"requestBodyTruncated":"true"}})"}),
       "json: log.entries[1]._pelwin.requestBodyTruncated: expected a boolean, found a string"},
      {doc({good, R"({"request":{"headers":{"name":"a"}}})"}),
       "json: log.entries[1].request.headers: expected an array, found an object"},
      {doc({good, R"({"request":{"headers":[{"name":1}]}})"}),
       "json: log.entries[1].request.headers[0].name: expected a string, found a number"},
      {doc({good, R"({"request":"GET /"})"}),
       "json: log.entries[1].request: expected an object, found a string"},
      {doc({good, R"({"response":{"content":{"size":1.5}}})"}),
       "json: log.entries[1].response.content.size: expected an integer, found the number 1.5"},
      {R"({"log":{"entries":{}}})",
       "json: log.entries: expected an array, found an object"},
      {R"({"log":{"entries":[[]]}})",
       "json: log.entries[0]: expected an object, found an array"},
      {R"({"log":[]})", "json: log: expected an object, found an array"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& [d, text] : cases) {
    auto r = Decode(d);
    ASSERT_FALSE(r) << d.substr(0, 200);
    EXPECT_THAT(r, HasError(text)) << d.substr(0, 200);
  }
}

TEST(HarRead, ChromiumDevtoolsExport) {
  auto flows = decodeOK(fixture("chromium-devtools.har"));
  ASSERT_EQ(flows.size(), 3u);
  const Flow& page = flows[0];
  EXPECT_EQ(page.ID, 1);
  EXPECT_EQ(base::formatRFC3339Nano(page.Started), "2025-03-04T09:15:26.123Z");
  EXPECT_EQ(page.Duration, 182'095'000ns);
  EXPECT_EQ(page.Scheme, "https");
  EXPECT_EQ(page.Req.URL->string(), "https://shop.example/cart?item=42&ref=home");
  EXPECT_EQ(page.Req.Proto, "http/2.0");
  EXPECT_EQ(page.Req.Header.get(":authority"), "shop.example");
  EXPECT_EQ(page.Req.Header.get("Cookie"), "sid=s%3Aabc; theme=dark");
  EXPECT_EQ(page.Resp.Header.get("Set-Cookie"), "cart=42; Path=/; Secure; SameSite=Lax");
  EXPECT_EQ(page.ServerIP, "[::1]");
  EXPECT_EQ(page.Error, "");  // "_error": null
  EXPECT_EQ(page.Timing.DNS, 0ns);
  EXPECT_EQ(page.Timing.Blocked, 3'013'000ns);
  EXPECT_EQ(page.Timing.Wait, 176'417'000ns);
  EXPECT_NE(page.Resp.Body.find("12\xE2\x82\xAC"), std::string::npos);
  EXPECT_NE(page.Resp.Body.find("var s=\"\xEF\xBF\xBD\""), std::string::npos);  // the lone surrogate

  const Flow& failed = flows[1];
  EXPECT_EQ(failed.Resp.StatusCode, 0);
  EXPECT_EQ(failed.Error, "net::ERR_CONNECTION_REFUSED");
  EXPECT_EQ(failed.Req.Method, "POST");
  EXPECT_EQ(failed.Req.Body, R"({"item":42,"qty":1,"gift":true})");
  EXPECT_EQ(failed.Timing.Connect, 20'400'000ns);
  EXPECT_EQ(failed.Timing.Receive, 0ns);

  const Flow& gif = flows[2];
  EXPECT_EQ(gif.Resp.Body.substr(0, 6), "GIF89a");
  EXPECT_EQ(gif.Resp.Body.size(), 42u);
  EXPECT_EQ(gif.ServerIP, "[2001:db8::7]");
  for (const Flow& f : flows) {
    EXPECT_EQ(f.ClientIP, "");
    EXPECT_FALSE(f.Req.BodyTruncated || f.Resp.BodyTruncated);
  }
}

TEST(HarRead, FirefoxDevtoolsExport) {
  auto flows = decodeOK(fixture("firefox-devtools.har"));
  ASSERT_EQ(flows.size(), 2u);
  EXPECT_EQ(base::formatRFC3339Nano(flows[0].Started), "2025-03-04T10:15:26.105+01:00");
  EXPECT_EQ(flows[0].Resp.StatusCode, 301);
  EXPECT_EQ(flows[0].Resp.Header.get("Location"), "/start");
  EXPECT_EQ(flows[0].Req.Header.get("Host"), "wiki.example:8080");
  EXPECT_EQ(flows[0].Req.Header.get("X-Legacy"), "Caf\xEF\xBF\xBD noir");  // a stray Latin-1 byte
  EXPECT_EQ(flows[0].Timing.Blocked, 0ns);
  EXPECT_EQ(flows[0].Timing.DNS, 1ms);
  EXPECT_EQ(flows[0].Duration, 21ms);
  EXPECT_EQ(flows[1].Req.Body, "q=k%C3%A4se&limit=10");
  EXPECT_EQ(flows[1].Resp.Body, "<html><body><h1>K\xC3\xA4se</h1><p>3 results</p></body></html>");
  EXPECT_EQ(flows[1].Req.URL->port(), "8080");
}

TEST(HarRead, SafariDevtoolsExport) {
  auto flows = decodeOK(fixture("safari-devtools.har"));
  ASSERT_EQ(flows.size(), 2u);
  EXPECT_EQ(flows[0].Req.Proto, "h2");
  EXPECT_EQ(flows[0].Req.Header.get(":path"), "/");
  EXPECT_EQ(flows[0].Timing.Receive, 9'650'000ns);
  EXPECT_EQ(flows[0].Duration, 80'250'000ns);
  // Capitalised member names read like the standard ones.
  EXPECT_EQ(flows[1].Resp.Header.get("Content-Type"), "image/svg+xml");
  EXPECT_EQ(flows[1].Resp.Body, R"(<svg xmlns="http://www.w3.org/2000/svg"/>)");
  EXPECT_EQ(flows[1].Duration, 0ns);
}

TEST(HarRead, RecordedByChromium) {
  auto flows = decodeOK(fixture("chromium-recorded.har"));
  ASSERT_EQ(flows.size(), 11u);
  auto byPath = [&](std::string_view path) -> const Flow& {
    for (const Flow& f : flows) {
      if (f.Req.URL && f.Req.URL->path == path) return f;
    }
    ADD_FAILURE() << "no flow for " << path;
    return flows[0];
  };
  for (const Flow& f : flows) {
    ASSERT_TRUE(f.Req.URL) << f.Req.RawURL;
    EXPECT_EQ(f.Req.URL->hostname(), "127.0.0.1");
    EXPECT_EQ(f.Scheme, "http");
    EXPECT_FALSE(f.Started.isZero());
    EXPECT_EQ(f.Started.offset(), 0);
    // Times are written to the microsecond, some as 2.6479999999999997:
    // read to the nearest nanosecond they are whole microseconds again.
    EXPECT_EQ(f.Duration.count() % 1000, 0) << f.Req.URL->string();
    EXPECT_EQ(f.Timing.Wait.count() % 1000, 0) << f.Req.URL->string();
  }
  const Flow& page = byPath("/");
  EXPECT_EQ(page.Resp.StatusCode, 200);
  EXPECT_EQ(page.Resp.Header.values("Set-Cookie").size(), 2u);
  EXPECT_NE(page.Resp.Body.find("Caf\xC3\xA9"), std::string::npos);
  EXPECT_EQ(page.Timing.DNS, 0ns);  // -1

  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  EXPECT_EQ(byPath("/bin").Resp.Body, bytes);
  EXPECT_EQ(byPath("/logo.png").Resp.Body.substr(1, 3), "PNG");
  // Decoded by the browser before it was recorded.
  EXPECT_EQ(byPath("/api/items").Resp.Body, R"({"items":[{"id":1,"name":"one"},{"id":2,"name":"two"}]})");

  const Flow& post = byPath("/api/echo");
  EXPECT_EQ(post.Req.Method, "POST");
  EXPECT_EQ(post.Resp.StatusCode, 201);
  EXPECT_EQ(post.Req.Body, post.Resp.Body);
  EXPECT_EQ(post.Req.Body, "{\"name\":\"caf\xC3\xA9 <b>&\",\"n\":1}");

  EXPECT_EQ(byPath("/old").Resp.StatusCode, 302);
  EXPECT_EQ(byPath("/old").Resp.Header.get("Location"), "/api/items?moved=1");
  EXPECT_EQ(byPath("/missing").Resp.StatusCode, 404);
  const Flow& blocked = byPath("/blocked");  // chromium refused to send it
  EXPECT_EQ(blocked.Resp.StatusCode, -1);
  EXPECT_TRUE(blocked.Resp.Header.empty());
  EXPECT_EQ(blocked.ServerIP, "");
}

TEST(HarRead, ImportAndStreams) {
  auto missing = Import("fixtures/har/no-such.har");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing, HasError("open fixtures/har/no-such.har: no such file or directory"));
  EXPECT_TRUE(missing.error().is(base::kNotExist));

  auto imported = Import("fixtures/har/safari-devtools.har");
  ASSERT_OK(imported);
  std::istringstream in(fixture("safari-devtools.har"));
  auto read = Read(in);
  ASSERT_OK(read);
  EXPECT_EQ(*read, *imported);

  std::istringstream cut(fixture("safari-devtools.har").substr(0, 100));
  read = Read(cut);
  ASSERT_FALSE(read);
  EXPECT_THAT(read, HasError("unexpected end of JSON input"));
}

// One byte order mark at the very start of a file or stream is skipped,
// however the reads cut it; anything else that looks like one stays, and
// is what the decoder then refuses.
TEST(HarRead, OneLeadingByteOrderMarkIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF", body = doc({R"({"request":{"url":"https://a.example/"}})"});
  const std::string refused = "invalid character '\xC3\xAF' looking for beginning of value";
  struct Case {
    std::string data;
    std::string error;  // empty: one flow
  };
  const Case cases[] = {
      {bom + body, ""},
      {bom + " \n" + body, ""},
      {bom + bom + body, refused},
      {" " + bom + body, refused},
      {bom.substr(0, 2) + body, refused},
      {bom.substr(0, 2), refused},
      {bom, "unexpected end of JSON input"},
  };
  auto check = [](const Case& c, const base::Result<std::vector<Flow>>& r) {
    if (c.error.empty()) {
      ASSERT_OK(r);
      EXPECT_EQ(r->size(), 1u);
    } else {
      EXPECT_THAT(r, HasError(c.error));
    }
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.data.substr(0, 8)));
    std::istringstream in(c.data);
    check(c, Read(in));
    ASSERT_TRUE(base::writeFile(dir / "f.har", c.data, 0644));
    check(c, Import(dir / "f.har"));
    // Through a pipe, a byte at a time at first, so that the reader gets
    // the mark in pieces.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&, w = fds[1]] {
      for (size_t i = 0; i < c.data.size(); ++i) {
        const size_t n = i < 4 ? 1 : c.data.size() - i;
        if (::write(w, c.data.data() + i, n) != ssize_t(n)) break;
        i += n - 1;
        std::this_thread::sleep_for(5ms);
      }
      ::close(w);
    });
    check(c, Import("/dev/fd/" + std::to_string(fds[0])));
    writer.join();
    ::close(fds[0]);
  }
}

// The shared records are the very flows of the plain reading, read from a
// file, a stream or text: for every fixture, and for documents that name
// their entries twice, whose second list decodes into the first one's
// entries as Go's decoder does.
TEST(HarRead, SharedRecordsAreTheFlowsOfThePlainReading) {
  auto same = [](const std::vector<Flow>& plain, const Records& shared, const std::string& what) {
    ASSERT_EQ(shared.size(), plain.size()) << what;
    for (size_t k = 0; k < plain.size(); ++k) {
      ASSERT_TRUE(shared[k]) << what;
      EXPECT_EQ(*shared[k], plain[k]) << what << " #" << k;
      EXPECT_EQ(shared[k].use_count(), 1) << what;
    }
  };
  for (const char* name : {"chromium-devtools.har", "chromium-login.har", "chromium-recorded.har",
                           "firefox-devtools.har", "golden.har", "safari-devtools.har"}) {
    const std::string path = std::string("fixtures/har/") + name;
    auto plain = Import(path);
    auto shared = ImportShared(path);
    ASSERT_TRUE(plain && shared) << name;
    same(*plain, *shared, name);
    std::istringstream in(fixture(name));
    auto read = ReadShared(in);
    ASSERT_TRUE(read) << name;
    same(*plain, *read, name);
  }

  const std::string first = R"({"request":{"method":"GET","url":"http://a/"},"_pelwin":{"id":4}})";
  const std::string second = R"({"response":{"status":201},"_pelwin":{"clientIP":"c"}})";
  const std::string entries = "[" + first + "," + first + "]";
  const std::string docs[] = {
      doc({first, second}),
      // A second list of one entry: the first entry takes its members, the
      // second entry is cut off.
      R"({"log":{"entries":)" + entries + R"(,"ENTRIES":[)" + second + "]}}",
      // A second log, its entries decoded into those of the first.
      R"({"log":{"entries":)" + entries + R"(},"Log":{"entries":[)" + second + "," + second + "]}}",
      R"({"log":{"entries":)" + entries + R"(},"log":{"entries":null}})",
      R"({"log":null,"log":{"entries":[)" + first + "]}}",
      R"({"log":{"entries":[)" + first + R"(,{"response":{"status":"x"}}]},"log":{}})",
  };
  for (const std::string& d : docs) {
    auto plain = Decode(d);
    auto shared = DecodeShared(d);
    ASSERT_EQ(bool(plain), bool(shared)) << d;
    if (!plain) {
      EXPECT_THAT(shared, HasError(plain.error().text())) << d;
      continue;
    }
    same(*plain, *shared, d);
  }
  auto merged = decodeOK(docs[1]);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].Req.Method, "GET");
  EXPECT_EQ(merged[0].Resp.StatusCode, 201);
  EXPECT_EQ(merged[0].ClientIP, "c");
  EXPECT_EQ(merged[0].ID, 4);
  merged = decodeOK(docs[2]);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[1].Req.Method, "GET");
  EXPECT_EQ(merged[1].Resp.StatusCode, 201);
  EXPECT_EQ(merged[1].ID, 2);  // two entries numbered 4: positional
  EXPECT_TRUE(decodeOK(docs[3]).empty());
  EXPECT_EQ(decodeOK(docs[4]).size(), 1u);
  auto failed = Decode(docs[5]);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed, HasError("json: log.entries[1].response.status: expected an integer, found a string"));
}

// What a reader that works on records as they come ends up with: a restart
// voids what came before it.
base::Result<Records> eachReading(std::string_view d, int* restarts = nullptr, int* batches = nullptr) {
  Records got;
  auto r = DecodeEach(d, [&](Records batch, bool restart) {
    if (restart) {
      got.clear();
      if (restarts != nullptr) ++*restarts;
    }
    if (batches != nullptr) ++*batches;
    for (auto& f : batch) got.push_back(std::move(f));
  });
  if (!r) return base::fail(std::move(r.error()));
  return got;
}

TEST(HarRead, RecordsHandedOverWhileReadingAreThoseOfTheWholeReading) {
  auto entry = [](int k, const std::string& ext) {
    return R"({"request":{"method":"GET","url":"http://h/)" + std::to_string(k) + R"("},"response":{"status":200})" +
           ext + "}";
  };
  auto ours = [&](int k, int64_t id) {
    return entry(k, R"(,"_pelwin":{"id":)" + std::to_string(id) + R"(,"replayedFrom":)" + std::to_string(id + 1) + "}");
  };
  // Enough entries that some are handed over before the last is read.
  constexpr int kMany = 3000;
  auto many = [&](auto&& at) {
    std::vector<std::string> es;
    for (int k = 0; k < kMany; ++k) es.push_back(at(k));
    return doc(es);
  };
  struct Case {
    std::string name, doc;
    bool restarts;
  };
  const Case cases[] = {
      {"file numbers", many([&](int k) { return ours(k, 10 * k + 5); }), false},
      {"foreign", many([&](int k) { return entry(k, ""); }), false},
      {"late entry without number", many([&](int k) { return k == 2500 ? entry(k, "") : ours(k, k + 1); }), true},
      {"late repeated number", many([&](int k) { return ours(k, k == 2500 ? 7 : k + 1); }), true},
      {"late number zero", many([&](int k) { return ours(k, k == 2999 ? 0 : k + 1); }), true},
      {"early entry without number", many([&](int k) { return k == 10 ? entry(k, "") : ours(k, k + 1); }), false},
      {"first without number", many([&](int k) { return k == 0 ? entry(k, "") : ours(k, k + 1); }), false},
      {"late type error", many([&](int k) { return k == 2500 ? R"({"response":{"status":"x"}})" : ours(k, k + 1); }),
       false},
      {"cut short", many([&](int k) { return ours(k, k + 1); }).substr(0, 100'000), false},
      {"second log", [&] {
         std::string d = many([&](int k) { return ours(k, k + 1); });
         return d.substr(0, d.size() - 1) + R"(,"log":{"entries":[)" + ours(0, 1) + "]}}";
       }(), true},
  };
  for (const Case& c : cases) {
    int restarts = 0, batches = 0;
    auto whole = DecodeShared(c.doc);
    auto each = eachReading(c.doc, &restarts, &batches);
    ASSERT_EQ(bool(whole), bool(each)) << c.name;
    if (c.restarts) {
      ASSERT_TRUE(whole) << c.name;
    }
    if (!whole) {
      EXPECT_THAT(each, HasError(whole.error().text())) << c.name;
      continue;
    }
    EXPECT_EQ(restarts, c.restarts ? 1 : 0) << c.name;
    EXPECT_GT(batches, 1) << c.name;
    ASSERT_EQ(each->size(), whole->size()) << c.name;
    for (size_t k = 0; k < whole->size(); ++k) ASSERT_EQ(*(*each)[k], *(*whole)[k]) << c.name << " #" << k;
  }

  for (const char* name : {"chromium-devtools.har", "chromium-login.har", "chromium-recorded.har",
                           "firefox-devtools.har", "golden.har", "safari-devtools.har"}) {
    std::string d = fixture(name);
    auto whole = DecodeShared(d);
    auto each = eachReading(d);
    ASSERT_TRUE(whole && each) << name;
    ASSERT_EQ(each->size(), whole->size()) << name;
    for (size_t k = 0; k < whole->size(); ++k) EXPECT_EQ(*(*each)[k], *(*whole)[k]) << name << " #" << k;
  }
  auto missing = ImportEach("fixtures/har/no-such-file.har", [](Records, bool) { FAIL() << "no records"; });
  EXPECT_THAT(missing, HasError(ImportShared("fixtures/har/no-such-file.har").error().text()));
}

// A stream without end, after a beginning that looks like a HAR file: the
// reader stops at the first byte that no document can hold, and reports it
// as it would in a file. One that begins with such a byte stops at once.
TEST(HarRead, EndlessStreamsStopAtTheirFirstBadByte) {
  struct Endless : std::streambuf {
    Endless(std::string head, char fill) : head_(std::move(head)), block_(65536, fill) {
      setg(head_.data(), head_.data(), head_.data() + head_.size());
    }
    int_type underflow() override {
      served_ += block_.size();
      setg(block_.data(), block_.data(), block_.data() + block_.size());
      return traits_type::to_int_type(block_[0]);
    }
    std::string head_, block_;
    size_t served_ = 0;
  };
  struct Case {
    std::string head;
    char fill;
    std::string error;
  };
  for (const Case& c : {Case{R"({"log":{"entries":[1x)", ' ', "invalid character 'x' after array element"},
                        Case{R"({"log":{"entries":[)", '\0', "invalid character '\\x00' looking for beginning of value"},
                        Case{"", '\0', "invalid character '\\x00' looking for beginning of value"},
                        Case{"  \n", '#', "invalid character '#' looking for beginning of value"}}) {
    Endless buf(c.head, c.fill);
    std::istream in(&buf);
    auto read = Read(in);
    ASSERT_FALSE(read) << c.head;
    EXPECT_THAT(read, HasError(c.error)) << c.head;
    EXPECT_LE(buf.served_, size_t(1) << 20) << c.head;
  }
}

}  // namespace
}  // namespace pelwin::har
