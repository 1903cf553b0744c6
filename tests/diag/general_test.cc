// The single-flow rules: for each, a table of flows that must fire and the
// near misses that must not, with every detail compared byte for byte and
// every title and hint checked against the fixed texts.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "diag/rules.h"
#include "rules/rules.h"
#include "support/flow.h"

namespace pelwin::diag {
namespace general_test {

using capture::Flow;
using namespace std::chrono_literals;

struct Fixed {
  diag::Severity severity;
  std::string title, hint;
};

const std::map<std::string, Fixed>& fixedTexts() {
  static const std::map<std::string, Fixed> m = {
      {"cache.conflicting-directives",
       {Warning, "Conflicting Cache-Control directives",
        "Pick one policy: no-store means no caching at all, public and private pick the cache tier \u2014 drop the "
        "directive that contradicts the other."}},
      {"cache.no-validator",
       {Warning, "Cacheable response has no validator",
        "Send an ETag (or Last-Modified) so conditional revalidation can return 304 instead of the full body."}},
      {"cache.no-store-static",
       {Warning, "no-store on a static resource",
        "Static assets should be cacheable (ETag + max-age); no-store forces a full refetch on every load."}},
      {"cache.200-not-304",
       {Warning, "Revalidation returned 200 instead of 304",
        "Compare the ETag/Last-Modified the client was handed with the one the server now sends \u2014 a "
        "mismatching validator makes revalidation pointless."}},
      {"upstream.failed",
       {Error, "Request failed or server error",
        "Check upstream availability, timeouts, TLS, and proxy/LB health for this host."}},
      {"timing.slow",
       {Warning, "Slow response",
        "Separate server processing (TTFB) from transfer (receive); compare against other backends."}},
      {"header.xfh-mismatch",
       {Warning, "X-Forwarded-* disagrees with the request",
        "The upstream sees a different host/scheme than the client \u2014 check the proxy header rewriting on "
        "this hop."}},
      {"header.duplicate-conflict",
       {Warning, "Duplicate header with conflicting values",
        "Two middlewares are each setting the header \u2014 find and dedupe the rewrite so one authority owns "
        "it."}},
      {"header.cors-preflight",
       {Warning, "CORS preflight got no Access-Control-Allow-Origin",
        "The origin is not permitted by the API \u2014 the browser will block the real request; add the origin "
        "to the CORS allowlist."}},
      // Its severity varies; the table gives it per case.
      {"json.malformed",
       {Warning, "Malformed JSON response",
        "Replay the call and diff the body; check the declared Content-Length and any gateway/LB that truncates "
        "responses."}},
      {"websocket",
       {Info, "WebSocket upgrade", "Expected \u2014 the tunnel is opaque; frame capture is deferred (D1)."}},
  };
  return m;
}

// A completed GET of https://example.org/app answered 200 with no headers.
Flow baseFlow() {
  return FlowBuilder(7).scheme("https").get("https://example.org/app").status(200).build();
}

void setURL(Flow& f, std::string_view raw) { f.Req.URL = base::Url::parse(raw).value(); }

struct Want {
  std::string code;
  std::string detail;
  diag::Severity severity = Warning;  // consulted for json.malformed only
};

struct Case {
  std::string name;
  std::function<void(Flow&)> setup;
  std::vector<Want> want;
};

using Rule = std::vector<Issue> (*)(const Flow&, const session::Session&);

void runTable(Rule rule, const std::vector<Case>& cases) {
  session::Session s("s1", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flow f = baseFlow();
    c.setup(f);
    std::vector<Issue> got = rule(f, s);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const Issue& g = got[i];
      EXPECT_EQ(g.Code, c.want[i].code);
      EXPECT_EQ(g.Detail, c.want[i].detail);
      auto fixed = fixedTexts().find(g.Code);
      ASSERT_NE(fixed, fixedTexts().end()) << g.Code;
      EXPECT_EQ(g.Title, fixed->second.title);
      EXPECT_EQ(g.Hint, fixed->second.hint);
      EXPECT_EQ(g.Severity, g.Code == "json.malformed" ? c.want[i].severity : fixed->second.severity);
      EXPECT_EQ(g.FlowID, 7);
      EXPECT_EQ(g.SessionID, "");
      EXPECT_EQ(g.Key, "");
    }
  }
}

const std::string kReq = "GET https://example.org/app \u2014 ";

TEST(ParseCacheControl, DirectivesAndMaxAge) {
  struct C {
    std::string value;
    std::set<std::string, std::less<>> directives;
    int64_t maxAge;
  };
  const std::vector<C> cases = {
      {"", {}, -1},
      {" No-Cache , , MUST-Revalidate=1,private=\"x\"", {"no-cache", "must-revalidate", "private"}, -1},
      {"MAX-AGE = \"120\"", {}, 120},
      {"max-age=\"\"7\"\"", {}, 7},  // every surrounding quote goes
      {"max-age=+30", {}, 30},
      {"max-age=abc", {}, -1},
      {"max-age=60, max-age=abc", {}, 60},  // an invalid value does not override
      {"max-age=60, max-age=-1", {}, -1},   // a valid one does, negative or not
      {"max-age", {}, -1},
      {"public,max-age=5,s-maxage=9", {"public", "s-maxage"}, 5},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.value);
    base::Header h;
    h.set("Cache-Control", c.value);
    CacheControl cc = parseCacheControl(h);
    EXPECT_EQ(cc.directives, c.directives);
    EXPECT_EQ(cc.maxAge, c.maxAge);
  }
}

TEST(CacheProblems, Table) {
  auto cc = [](std::string v) { return [v](Flow& f) { f.Resp.Header.set("Cache-Control", v); }; };
  runTable(cacheProblems, {
    {"nothing on a plain 200", [](Flow&) {}, {}},
    {"no-store with max-age suppresses the validator check", cc("no-store, max-age=60"),
     {{"cache.conflicting-directives", kReq + "Cache-Control: \"no-store, max-age=60\" (no-store with max-age=60)"}}},
    {"both clauses", cc("public, private, no-store, max-age=5"),
     {{"cache.conflicting-directives",
       kReq + "Cache-Control: \"public, private, no-store, max-age=5\" "
              "(no-store with max-age=5; public with private)"}}},
    {"public with private alone", cc("Public, PRIVATE"),
     {{"cache.conflicting-directives", kReq + "Cache-Control: \"Public, PRIVATE\" (public with private)"}}},
    {"no-store with max-age=0 is no conflict", cc("no-store, max-age=0"), {}},
    {"max-age in capitals, spaced and quoted", cc("MAX-AGE = \"120\""),
     {{"cache.no-validator", kReq + "200 with max-age=120, no ETag/Last-Modified"}}},
    {"max-age=abc counts as none", cc("max-age=abc"), {}},
    {"an ETag is a validator",
     [](Flow& f) { f.Resp.Header.set("Cache-Control", "max-age=60"); f.Resp.Header.set("ETag", "\"v1\""); }, {}},
    {"a Last-Modified is a validator",
     [](Flow& f) {
       f.Resp.Header.set("Cache-Control", "max-age=60");
       f.Resp.Header.set("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT");
     },
     {}},
    {"an empty ETag is none",
     [](Flow& f) { f.Resp.Header.set("Cache-Control", "max-age=60"); f.Resp.Header.set("ETag", ""); },
     {{"cache.no-validator", kReq + "200 with max-age=60, no ETag/Last-Modified"}}},
    {"only a 200 needs a validator",
     [](Flow& f) { f.Resp.Header.set("Cache-Control", "max-age=60"); f.Resp.StatusCode = 203; }, {}},
    {"no-store on a static asset in capitals",
     [](Flow& f) { setURL(f, "https://example.org/static/App.JS"); f.Resp.Header.set("Cache-Control", "no-store"); },
     {{"cache.no-store-static",
       "GET https://example.org/static/App.JS \u2014 Cache-Control: \"no-store\" on a static asset"}}},
    {"woff2 and a query",
     [](Flow& f) {
       setURL(f, "https://example.org/f/a.b.woff2?v=1.js");
       f.Resp.Header.set("Cache-Control", "no-store");
     },
     {{"cache.no-store-static",
       "GET https://example.org/f/a.b.woff2?v=1.js \u2014 Cache-Control: \"no-store\" on a static asset"}}},
    {"a dot in an earlier segment only",
     [](Flow& f) { setURL(f, "https://example.org/v1.js/data"); f.Resp.Header.set("Cache-Control", "no-store"); }, {}},
    {"an extension outside the set",
     [](Flow& f) { setURL(f, "https://example.org/page.html"); f.Resp.Header.set("Cache-Control", "no-store"); }, {}},
    {"no URL is no static asset",
     [](Flow& f) { f.Req.URL.reset(); f.Resp.Header.set("Cache-Control", "no-store"); }, {}},
    {"revalidation answered 200 whatever the response says",
     [](Flow& f) {
       f.Req.Header.set("If-None-Match", "W/\"v1\"");
       f.Resp.Header.set("ETag", "W/\"v1\"");
     },
     {{"cache.200-not-304", kReq + "If-None-Match: \"W/\\\"v1\\\"\", If-Modified-Since: \"\", but response is 200"}}},
    {"If-Modified-Since alone",
     [](Flow& f) { f.Req.Header.set("If-Modified-Since", "Mon, 01 Jan 2024 00:00:00 GMT"); },
     {{"cache.200-not-304",
       kReq + "If-None-Match: \"\", If-Modified-Since: \"Mon, 01 Jan 2024 00:00:00 GMT\", but response is 200"}}},
    {"revalidation answered 304",
     [](Flow& f) { f.Req.Header.set("If-None-Match", "\"v1\""); f.Resp.StatusCode = 304; }, {}},
    {"empty conditional headers", [](Flow& f) { f.Req.Header.set("If-None-Match", ""); }, {}},
    {"every code in order",
     [](Flow& f) {
       setURL(f, "https://example.org/site.css");
       f.Resp.Header.set("Cache-Control", "public, private, max-age=60");
       f.Req.Header.set("If-None-Match", "x");
     },
     {{"cache.conflicting-directives",
       "GET https://example.org/site.css \u2014 Cache-Control: \"public, private, max-age=60\" (public with private)"},
      {"cache.no-validator", "GET https://example.org/site.css \u2014 200 with max-age=60, no ETag/Last-Modified"},
      {"cache.200-not-304",
       "GET https://example.org/site.css \u2014 If-None-Match: \"x\", If-Modified-Since: \"\", but response is 200"}}},
    {"no-store order",
     [](Flow& f) {
       setURL(f, "https://example.org/site.css");
       f.Resp.Header.set("Cache-Control", "no-store, max-age=1");
       f.Req.Header.set("If-None-Match", "x");
     },
     {{"cache.conflicting-directives",
       "GET https://example.org/site.css \u2014 Cache-Control: \"no-store, max-age=1\" (no-store with max-age=1)"},
      {"cache.no-store-static",
       "GET https://example.org/site.css \u2014 Cache-Control: \"no-store, max-age=1\" on a static asset"},
      {"cache.200-not-304",
       "GET https://example.org/site.css \u2014 If-None-Match: \"x\", If-Modified-Since: \"\", but response is 200"}}},
  });
}

TEST(UpstreamFailed, Table) {
  runTable(upstreamFailed, {
    {"a failed exchange quotes the error",
     [](Flow& f) { f.Resp.StatusCode = 0; f.Error = "dial tcp: lookup example.org: no such host"; },
     {{"upstream.failed", kReq + "dial tcp: lookup example.org: no such host"}}},
    {"a 502 without error text", [](Flow& f) { f.Resp.StatusCode = 502; },
     {{"upstream.failed", kReq + "HTTP 502"}}},
    {"no response and no error text", [](Flow& f) { f.Resp.StatusCode = 0; },
     {{"upstream.failed", kReq + "HTTP 0"}}},
    {"the error wins over the status", [](Flow& f) { f.Resp.StatusCode = 500; f.Error = "unexpected EOF"; },
     {{"upstream.failed", kReq + "unexpected EOF"}}},
    {"no URL",
     [](Flow& f) { f.Req.URL.reset(); f.Resp.StatusCode = 503; },
     {{"upstream.failed", "GET (no url) \u2014 HTTP 503"}}},
    {"a body cut off after the head", [](Flow& f) { f.Error = "unexpected EOF"; },
     {{"upstream.failed", kReq + "unexpected EOF"}}},
    {"499 is the client's business", [](Flow& f) { f.Resp.StatusCode = 499; }, {}},
    {"200", [](Flow&) {}, {}},
    {"a WebSocket flow with status 0", [](Flow& f) { f.Scheme = "wss"; f.Resp.StatusCode = 0; }, {}},
    {"an Upgrade without an answer",
     [](Flow& f) { f.Req.Header.set("Upgrade", "websocket"); f.Resp.StatusCode = 0; f.Error = "EOF"; }, {}},
  });
}

TEST(SlowResponse, Table) {
  struct C {
    std::string name;
    base::Duration threshold, total, wait;
    std::string detail;  // empty: no issue
  };
  const std::vector<C> cases = {
      {"exactly the default threshold is slow", 0ns, 3s, 0ns, kReq + "total 3s, TTFB 0s"},
      {"below on both counts", 0ns, 2500ms, 2900ms, ""},
      {"the wait alone reaching it", 0ns, 1s, 3s, kReq + "total 1s, TTFB 3s"},
      {"rounded to the millisecond", 0ns, 4000400us, 1234500us, kReq + "total 4s, TTFB 1.235s"},
      {"minutes", 0ns, 62500ms, 850ms, kReq + "total 1m2.5s, TTFB 850ms"},
      {"a set threshold", 500ms, 600ms, 0ns, kReq + "total 600ms, TTFB 0s"},
      {"just below a set threshold", 500ms, 499ms, 499ms, ""},
      {"a negative threshold means 3 s", -5s, 2999ms, 0ns, ""},
      {"a negative threshold means 3 s, slow side", -5s, 3s, 0ns, kReq + "total 3s, TTFB 0s"},
  };
  session::Session s("s1", {});
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    SetSlowThreshold(c.threshold);
    Flow f = baseFlow();
    f.Duration = c.total;
    f.Timing.Wait = c.wait;
    std::vector<Issue> got = slowResponse(f, s);
    if (c.detail.empty()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Code, "timing.slow");
    EXPECT_EQ(got[0].Detail, c.detail);
    EXPECT_EQ(got[0].Title, "Slow response");
    EXPECT_EQ(got[0].Severity, Warning);
  }
  SetSlowThreshold(0ns);
}

TEST(DuplicateConflicts, SortedEntriesAndSetCookie) {
  base::Header h;
  h.add("X-Trace", "1");
  h.add("X-Trace", "1");
  h.add("X-Trace", "2");
  h.add("Accept", "a");
  h.add("Accept", "b");
  h.add("Via", "same");
  h.add("Via", "same");
  h.add("set-cookie", "a=1");
  h.add("SET-COOKIE", "b=2");
  EXPECT_EQ(duplicateConflicts(h), "Accept: [\"a\" \"b\"], X-Trace: [\"1\" \"1\" \"2\"]");
  EXPECT_EQ(duplicateConflicts(base::Header{}), "");
}

TEST(HeaderRewrite, Table) {
  runTable(headerRewrite, {
    {"X-Forwarded-Host against the URL's host when there is no Host header",
     [](Flow& f) { setURL(f, "https://example.org:8443/app"); f.Req.Header.set("X-Forwarded-Host", "example.org"); },
     {{"header.xfh-mismatch", "X-Forwarded-Host \"example.org\" != Host \"example.org:8443\""}}},
    {"the Host header wins, compared without case",
     [](Flow& f) {
       setURL(f, "https://example.org:8443/app");
       f.Req.Header.set("Host", "EXAMPLE.ORG");
       f.Req.Header.set("X-Forwarded-Host", "example.org");
     },
     {}},
    {"the Host header against X-Forwarded-Host",
     [](Flow& f) { f.Req.Header.set("Host", "internal:8080"); f.Req.Header.set("X-Forwarded-Host", "example.org"); },
     {{"header.xfh-mismatch", "X-Forwarded-Host \"example.org\" != Host \"internal:8080\""}}},
    {"nothing to compare with",
     [](Flow& f) { f.Req.URL.reset(); f.Req.Header.set("X-Forwarded-Host", "example.org"); }, {}},
    {"X-Forwarded-Proto against the flow's scheme",
     [](Flow& f) { f.Req.Header.set("X-Forwarded-Proto", "http"); },
     {{"header.xfh-mismatch", "X-Forwarded-Proto \"http\" != scheme \"https\""}}},
    {"X-Forwarded-Proto in capitals", [](Flow& f) { f.Req.Header.set("X-Forwarded-Proto", "HTTPS"); }, {}},
    {"the URL's scheme when the flow has none",
     [](Flow& f) {
       f.Scheme = "";
       setURL(f, "http://example.org/app");
       f.Req.Header.set("X-Forwarded-Proto", "https");
     },
     {{"header.xfh-mismatch", "X-Forwarded-Proto \"https\" != scheme \"http\""}}},
    {"both clauses",
     [](Flow& f) {
       f.Req.Header.set("X-Forwarded-Proto", "http");
       f.Req.Header.set("X-Forwarded-Host", "other.example");
     },
     {{"header.xfh-mismatch",
       "X-Forwarded-Host \"other.example\" != Host \"example.org\"; X-Forwarded-Proto \"http\" != scheme \"https\""}}},
    {"two equal Accept values", [](Flow& f) { f.Req.Header.add("Accept", "a"); f.Req.Header.add("Accept", "a"); }, {}},
    {"two Accept values that differ",
     [](Flow& f) { f.Req.Header.add("Accept", "a"); f.Req.Header.add("Accept", "b"); },
     {{"header.duplicate-conflict", "request Accept: [\"a\" \"b\"]"}}},
    {"Set-Cookie lines in any case",
     [](Flow& f) {
       f.Resp.Header.add("Set-Cookie", "a=1");
       f.Resp.Header.add("set-cookie", "b=2");
       f.Resp.Header.add("SET-COOKIE", "c=3");
     },
     {}},
    {"request and response parts",
     [](Flow& f) {
       f.Req.Header.add("Accept", "a");
       f.Req.Header.add("Accept", "b");
       f.Resp.Header.add("Cache-Control", "no-cache");
       f.Resp.Header.add("Cache-Control", "max-age=5");
     },
     {{"header.duplicate-conflict",
       "request Accept: [\"a\" \"b\"]; response Cache-Control: [\"no-cache\" \"max-age=5\"]"}}},
    {"response part alone",
     [](Flow& f) { f.Resp.Header.add("Server", "nginx"); f.Resp.Header.add("Server", "envoy"); },
     {{"header.duplicate-conflict", "response Server: [\"nginx\" \"envoy\"]"}}},
    {"a preflight without Access-Control-Allow-Origin",
     [](Flow& f) { f.Req.Method = "OPTIONS"; f.Req.Header.set("Access-Control-Request-Method", "PUT"); },
     {{"header.cors-preflight",
       "preflight OPTIONS https://example.org/app (Access-Control-Request-Method: PUT) -> no "
       "Access-Control-Allow-Origin"}}},
    {"a preflight without a response, method and status not looked at",
     [](Flow& f) { f.Resp.StatusCode = 0; f.Req.Header.set("Access-Control-Request-Method", "DELETE"); },
     {{"header.cors-preflight",
       "preflight GET https://example.org/app (Access-Control-Request-Method: DELETE) -> no "
       "Access-Control-Allow-Origin"}}},
    {"an allowed preflight",
     [](Flow& f) {
       f.Req.Header.set("Access-Control-Request-Method", "PUT");
       f.Resp.Header.set("Access-Control-Allow-Origin", "*");
     },
     {}},
    {"every code in order",
     [](Flow& f) {
       f.Req.Header.set("X-Forwarded-Proto", "http");
       f.Req.Header.add("Accept", "a");
       f.Req.Header.add("Accept", "b");
       f.Req.Header.set("Access-Control-Request-Method", "PUT");
     },
     {{"header.xfh-mismatch", "X-Forwarded-Proto \"http\" != scheme \"https\""},
      {"header.duplicate-conflict", "request Accept: [\"a\" \"b\"]"},
      {"header.cors-preflight",
       "preflight GET https://example.org/app (Access-Control-Request-Method: PUT) -> no "
       "Access-Control-Allow-Origin"}}},
  });
}

TEST(IsJSONContentType, MediaTypes) {
  for (std::string_view yes : {"application/json", " Application/JSON ; charset=utf-8", "text/json",
                               "application/ds-json", "application/problem+json", "application/vnd.api+JSON;v=2",
                               "+json"}) {
    EXPECT_TRUE(isJSONContentType(yes)) << yes;
  }
  for (std::string_view no : {"", "text/html", "application/jsonx", "application/json-seq", "application/x-json",
                              "text/plain; note=application/json"}) {
    EXPECT_FALSE(isJSONContentType(no)) << no;
  }
}

TEST(DeclaredLength, GoParseIntRules) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"20", 20},          {"0", 0},          {"+20", 20},  // ParseInt takes a sign
      {"-1", std::nullopt}, {" 20", std::nullopt}, {"20 ", std::nullopt}, {"abc", std::nullopt},
      {"", std::nullopt},   {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
  };
  for (const auto& [value, want] : cases) {
    base::Header h;
    h.set("Content-Length", value);
    EXPECT_EQ(declaredLength(h), want) << value;
  }
  EXPECT_EQ(declaredLength(base::Header{}), std::nullopt);
}

// A response of type `ct` carrying `body`.
std::function<void(Flow&)> json(std::string ct, std::string body) {
  return [ct, body](Flow& f) {
    f.Resp.Header.set("Content-Type", ct);
    f.Resp.Body = body;
  };
}

// A valid 10-byte body announced as 20 bytes, sent with `encoding`.
std::function<void(Flow&)> shortBody(std::string encoding) {
  return [encoding](Flow& f) {
    f.Resp.Header.set("Content-Type", "application/json");
    f.Resp.Header.set("Content-Length", "20");
    if (!encoding.empty()) f.Resp.Header.set("Content-Encoding", encoding);
    f.Resp.Body = "{\"a\":1234}";
  };
}

TEST(JSONMalformed, Table) {
  const std::string shortDetail = kReq + "application/json \u2014 body parses but is shorter than declared \u2014 "
                                         "declared Content-Length 20, got 10 bytes (truncated on the wire)";
  runTable(jsonMalformed, {
    {"a syntax error with parameters in the type", json("application/json; charset=utf-8", "{\"a\":1,}"),
     {{"json.malformed",
       kReq + "application/json; charset=utf-8 \u2014 unparseable JSON at byte offset 8 of 8", Error}}},
    {"a +json type", json("application/problem+json", "[1 2]"),
     {{"json.malformed", kReq + "application/problem+json \u2014 unparseable JSON at byte offset 4 of 5", Error}}},
    {"a premature end gives the length", json("text/json", "{\"a\":"),
     {{"json.malformed", kReq + "text/json \u2014 unparseable JSON at byte offset 5 of 5", Error}}},
    {"trailing data", json("application/json", "{} x"),
     {{"json.malformed", kReq + "application/json \u2014 unparseable JSON at byte offset 4 of 4", Error}}},
    {"a byte-order mark", json("application/json", "\xEF\xBB\xBF{}"),
     {{"json.malformed", kReq + "application/json \u2014 unparseable JSON at byte offset 1 of 5", Error}}},
    {"a number beyond float64 fails otherwise", json("application/json", "[1e400]"),
     {{"json.malformed",
       kReq + "application/json \u2014 unparseable JSON: json: the number 1e400 is out of range",
       Error}}},
    {"valid JSON", json("application/json", "{\"a\":[1,2,{}]}"), {}},
    {"invalid UTF-8 inside a string is accepted", json("application/json", "\"\xff\xfe\""), {}},
    {"204 with a broken body", [](Flow& f) { json("application/json", "{")(f); f.Resp.StatusCode = 204; }, {}},
    {"304 with a broken body", [](Flow& f) { json("application/json", "{")(f); f.Resp.StatusCode = 304; }, {}},
    {"not a JSON type", json("text/html", "<html>"), {}},
    {"no Content-Type", json("", "{"), {}},
    {"an empty body", json("application/json", ""), {}},
    {"short on the wire", shortBody(""), {{"json.malformed", shortDetail, Warning}}},
    {"short under identity coding", shortBody("identity"), {{"json.malformed", shortDetail, Warning}}},
    // The capture decodes these, so the body outgrows the wire length.
    {"decoded from gzip", shortBody("gzip"), {}},
    {"decoded from deflate", shortBody("deflate"), {}},
    {"decoded from br", shortBody("br"), {}},
    {"decoded from zstd", shortBody("zstd"), {}},
    // The capture leaves these as they came, so the wire length still holds.
    {"GZIP is not decoded", shortBody("GZIP"), {{"json.malformed", shortDetail, Warning}}},
    {"a list of codings is not decoded", shortBody("gzip, br"), {{"json.malformed", shortDetail, Warning}}},
    {"x-gzip is not decoded", shortBody("x-gzip"), {{"json.malformed", shortDetail, Warning}}},
    {"a decoded body that is broken is an error without the length clause",
     [](Flow& f) {
       json("application/json", "{\"a\":")(f);
       f.Resp.Header.set("Content-Length", "50");
       f.Resp.Header.set("Content-Encoding", "br");
     },
     {{"json.malformed", kReq + "application/json \u2014 unparseable JSON at byte offset 5 of 5", Error}}},
    {"broken and short",
     [](Flow& f) {
       json("application/json", "{\"a\":")(f);
       f.Resp.Header.set("Content-Length", "50");
     },
     {{"json.malformed",
       kReq + "application/json \u2014 unparseable JSON at byte offset 5 of 5 \u2014 declared Content-Length 50, got 5 "
              "bytes (truncated on the wire)",
       Warning}}},
    {"exactly the declared length", [](Flow& f) { shortBody("")(f); f.Resp.Header.set("Content-Length", "10"); }, {}},
    {"longer than declared", [](Flow& f) { shortBody("")(f); f.Resp.Header.set("Content-Length", "3"); }, {}},
    {"a malformed Content-Length", [](Flow& f) { shortBody("")(f); f.Resp.Header.set("Content-Length", "20x"); }, {}},
    {"cut at the capture limit",
     [](Flow& f) {
       json("application/json", "[\"abc")(f);
       f.Resp.BodyTruncated = true;
     },
     {{"json.malformed",
       kReq + "application/json \u2014 unparseable JSON at byte offset 5 of 5 \u2014 body capture truncated at the cap",
       Warning}}},
    {"no URL",
     [](Flow& f) { f.Req.URL.reset(); json("application/json", "nul")(f); },
     {{"json.malformed", "GET (no url) \u2014 application/json \u2014 unparseable JSON at byte offset 3 of 3", Error}}},
  });
}

TEST(JSONMalformed, NestingLimit) {
  session::Session s("s1", {});
  Flow f = baseFlow();
  f.Resp.Header.set("Content-Type", "application/json");
  f.Resp.Body = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(jsonMalformed(f, s).empty());
  f.Resp.Body = std::string(10001, '[') + std::string(10001, ']');
  std::vector<Issue> got = jsonMalformed(f, s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Detail, kReq + "application/json \u2014 unparseable JSON at byte offset 10001 of 20002");
  EXPECT_EQ(got[0].Severity, Error);
}

TEST(IsWebSocket, Signals) {
  struct C {
    std::string name;
    std::function<void(Flow&)> setup;
    bool want;
  };
  const std::vector<C> cases = {
      {"plain https", [](Flow&) {}, false},
      {"ws scheme", [](Flow& f) { f.Scheme = "ws"; }, true},
      {"wss scheme", [](Flow& f) { f.Scheme = "wss"; }, true},
      {"the scheme is compared exactly", [](Flow& f) { f.Scheme = "WSS"; }, false},
      {"101", [](Flow& f) { f.Resp.StatusCode = 101; }, true},
      {"Upgrade in any case, as part of the value", [](Flow& f) { f.Req.Header.set("Upgrade", "x-WebSocket/13"); },
       true},
      {"another Upgrade", [](Flow& f) { f.Req.Header.set("Upgrade", "h2c"); }, false},
  };
  for (const C& c : cases) {
    Flow f = baseFlow();
    c.setup(f);
    EXPECT_EQ(isWebSocket(f), c.want) << c.name;
  }
}

TEST(WebsocketUpgrade, Table) {
  runTable(websocketUpgrade, {
    {"an upgrade answered 101",
     [](Flow& f) { f.Req.Header.set("Upgrade", "WebSocket"); f.Resp.StatusCode = 101; },
     {{"websocket", "GET https://example.org/app"}}},
    {"a ws flow without URL", [](Flow& f) { f.Scheme = "ws"; f.Req.URL.reset(); }, {{"websocket", "GET (no url)"}}},
    {"an ordinary flow", [](Flow&) {}, {}},
  });
}

std::vector<std::string> codes(const std::vector<Issue>& issues) {
  std::vector<std::string> out;
  for (const Issue& i : issues) out.push_back(i.Code);
  return out;
}

TEST(Run, GeneralRulesInRegistrationOrder) {
  rules::RegisterAll();
  SetSlowThreshold(0ns);
  session::Session s("s1", {});

  Flow f = baseFlow();
  EXPECT_TRUE(diag::Run(f, s).empty());

  f.Resp.Header.set("Cache-Control", "max-age=60");
  f.Duration = 3s;
  EXPECT_EQ(codes(diag::Run(f, s)), (std::vector<std::string>{"cache.no-validator", "timing.slow"}));

  Flow failing = baseFlow();
  failing.Resp.StatusCode = 500;
  failing.Resp.Header.set("Cache-Control", "public, private");
  failing.Resp.Header.set("Content-Type", "application/json");
  failing.Resp.Body = "<html>";
  failing.Req.Header.set("Access-Control-Request-Method", "PUT");
  failing.Duration = 5s;
  EXPECT_EQ(codes(diag::Run(failing, s)), (std::vector<std::string>{"cache.conflicting-directives", "upstream.failed",
                                                              "timing.slow", "header.cors-preflight",
                                                              "json.malformed"}));

  Flow ws = baseFlow();
  ws.Req.Header.set("Upgrade", "websocket");
  ws.Resp.StatusCode = 101;
  ws.Resp.Header.set("Cache-Control", "public, private");
  ws.Duration = 5s;
  EXPECT_EQ(codes(diag::Run(ws, s)),
            (std::vector<std::string>{"cache.conflicting-directives", "timing.slow", "websocket"}));
}

}  // namespace
}  // namespace pelwin::diag
