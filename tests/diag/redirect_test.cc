#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "diag/rules.h"
#include "session/session.h"
#include "support/flow.h"

namespace pelwin::diag {
namespace redirect_test {

using capture::Flow;
using session::FlowPtr;

struct Recipe {
  int64_t id = 1;
  std::string url = "https://shop.example.com/cart";  // empty: no request URL
  int status = 302;
  std::vector<std::string> location;  // one Location value each
  std::string scheme;                 // the flow's own Scheme; empty: unknown
  std::string client = "10.9.9.9";
};

FlowPtr make(const Recipe& s) {
  FlowBuilder b(s.id);
  b.scheme(s.scheme).client(s.client).method("GET").status(s.status);
  if (!s.url.empty()) b.url(s.url);
  for (const std::string& l : s.location) b.respHeader("Location", l);
  return b.ptr();
}

// What a test checks of an issue: everything but the fixed title and hint.
struct Want {
  std::string code;
  std::string detail;
  std::string key;
  Severity severity = Warning;
  int64_t flow = 1;
  std::string session;
};

std::vector<Want> got(const std::vector<Issue>& issues) {
  std::vector<Want> out;
  for (const Issue& i : issues) {
    EXPECT_FALSE(i.Title.empty()) << i.Code;
    EXPECT_FALSE(i.Hint.empty()) << i.Code;
    out.push_back(Want{i.Code, i.Detail, i.Key, i.Severity, i.FlowID, i.SessionID});
  }
  return out;
}

void PrintTo(const Want& w, std::ostream* os) {
  *os << "{" << w.code << ", " << w.detail << ", key=" << w.key << ", sev=" << w.severity << ", flow=" << w.flow
      << ", session=" << w.session << "}";
}
bool operator==(const Want& a, const Want& b) {
  return a.code == b.code && a.detail == b.detail && a.key == b.key && a.severity == b.severity && a.flow == b.flow &&
         a.session == b.session;
}

std::vector<Issue> single(const Recipe& recipe) {
  static session::Session none("s0", base::Time::now);
  return redirectSingle(*make(recipe), none);
}

struct SingleCase {
  std::string name;
  Recipe recipe;
  std::vector<Want> want;
};

TEST(RedirectSingle, Table) {
  const std::vector<SingleCase> cases = {
      {"downgrade to an absolute http target",
       {.location = {"http://shop.example.com/cart"}, .scheme = "https"},
       {{"redirect.single.downgrade",
         "HTTP 302 https://shop.example.com/cart -> http://shop.example.com/cart (https -> http)"}}},
      {"a scheme in capitals is the same scheme",
       {.location = {"HTTP://shop.example.com/pay"}, .scheme = "https"},
       {{"redirect.single.downgrade",
         "HTTP 302 https://shop.example.com/cart -> http://shop.example.com/pay (https -> http)"}}},
      {"without the flow's scheme the request URL's counts",
       {.location = {"http://shop.example.com/pay"}},
       {{"redirect.single.downgrade",
         "HTTP 302 https://shop.example.com/cart -> http://shop.example.com/pay (https -> http)"}}},
      {"the flow's own scheme wins over the URL's",
       {.location = {"http://shop.example.com/pay"}, .scheme = "http"},
       {}},
      {"https to https", {.location = {"https://shop.example.com/pay"}, .scheme = "https"}, {}},
      {"no request URL: the Location as it is",
       {.url = "", .location = {"http://shop.example.com/"}, .scheme = "https"},
       {{"redirect.single.downgrade", "HTTP 302 (no url) -> http://shop.example.com/ (https -> http)"}}},
      {"no request URL and a relative Location", {.url = "", .location = {"/login"}, .scheme = "https"}, {}},
      {"only the first Location counts", {.location = {"", "http://shop.example.com/"}, .scheme = "https"}, {}},
      {"a relative Location resolves against the request",
       {.url = "https://a.example/login?next=%2Fhome&lang=", .location = {"/login"}, .scheme = "https"},
       {{"redirect.single.lost-query",
         "HTTP 302 https://a.example/login?next=%2Fhome&lang= -> /login (same host+path, missing: lang, next)"}}},
      {"a dot segment resolves to the same path",
       {.url = "https://a.example/x/login?next=1", .location = {"../x/./login"}, .scheme = "https"},
       {{"redirect.single.lost-query",
         "HTTP 302 https://a.example/x/login?next=1 -> ../x/./login (same host+path, missing: next)"}}},
      {"an unparsable Location", {.location = {"http://shop.example.com/50%off"}, .scheme = "https"}, {}},
      {"an empty Location", {.location = {""}, .scheme = "https"}, {}},
      {"300 is not a redirect", {.status = 300, .location = {"http://shop.example.com/"}, .scheme = "https"}, {}},
      {"304 is not a redirect", {.status = 304, .location = {"http://shop.example.com/"}, .scheme = "https"}, {}},
      {"no response", {.status = 0, .location = {"http://shop.example.com/"}, .scheme = "https"}, {}},
      {"a relative redirect on an internal host",
       {.url = "http://10.0.0.5/a", .location = {"/b"}},
       {{"redirect.single.internal-host", "HTTP 302 http://10.0.0.5/a -> /b (internal address 10.0.0.5)"}}},
      {"303 with a ticket is exempt", {.status = 303, .location = {"https://app.example/cb?Ticket=ST-1"}}, {}},
      {"307 with a ticket is exempt", {.status = 307, .location = {"https://app.example/cb?Ticket=ST-1"}}, {}},
      {"302 with a ticket, written as it appears",
       {.location = {"https://app.example/cb?Ticket=ST-1&x=2"}},
       {{"redirect.single.cached-auth",
         "HTTP 302 Location https://app.example/cb?Ticket=ST-1&x=2 carries one-time "
         "param(s): Ticket"}}},
      {"301 with several credentials, sorted byte-wise",
       {.status = 301, .location = {"https://app.example/cb?token=a&st=b&CSRF=c&st=d&tickets=e"}},
       {{"redirect.single.cached-auth",
         "HTTP 301 Location https://app.example/cb?token=a&st=b&CSRF=c&st=d&tickets=e carries one-time param(s): "
         "CSRF, st, token"}}},
      {"a parameter name lower-cased by Unicode rules (Kelvin sign)",
       {.location = {"https://app.example/cb?tic\u212Aet=1"}},
       {{"redirect.single.cached-auth",
         "HTTP 302 Location https://app.example/cb?tic\u212Aet=1 carries one-time param(s): tic\u212Aet"}}},
      {"the same host in another case and with a port",
       {.url = "https://app.example/a?x=1&y=2", .location = {"https://APP.example:8443/a?x=1"}},
       {{"redirect.single.lost-query",
         "HTTP 302 https://app.example/a?x=1&y=2 -> https://APP.example:8443/a?x=1 (same host+path, missing: y)"}}},
      {"a key with an empty value is lost too",
       {.url = "https://app.example/a?x=1&flag", .location = {"/a?x=2"}},
       {{"redirect.single.lost-query",
         "HTTP 302 https://app.example/a?x=1&flag -> /a?x=2 (same host+path, missing: flag)"}}},
      {"another path", {.url = "https://app.example/a?x=1&y=2", .location = {"/b?x=1"}}, {}},
      {"another host", {.url = "https://app.example/a?x=1&y=2", .location = {"https://www.example/a"}}, {}},
      {"the path compared exactly", {.url = "https://app.example/a?x=1", .location = {"/a/"}}, {}},
      {"every key kept", {.url = "https://app.example/a?x=1&y=2", .location = {"/a?y=&x=3"}}, {}},
      {"all four, in order",
       {.url = "https://10.0.0.1/a?ticket=1&y=2", .location = {"http://10.0.0.1/a?ticket=1"}, .scheme = "https"},
       {{"redirect.single.downgrade",
         "HTTP 302 https://10.0.0.1/a?ticket=1&y=2 -> http://10.0.0.1/a?ticket=1 "
         "(https -> http)"},
        {"redirect.single.internal-host",
         "HTTP 302 https://10.0.0.1/a?ticket=1&y=2 -> http://10.0.0.1/a?ticket=1 "
         "(internal address 10.0.0.1)"},
        {"redirect.single.lost-query",
         "HTTP 302 https://10.0.0.1/a?ticket=1&y=2 -> http://10.0.0.1/a?ticket=1 "
         "(same host+path, missing: y)"},
        {"redirect.single.cached-auth",
         "HTTP 302 Location http://10.0.0.1/a?ticket=1 carries one-time param(s): "
         "ticket"}}},
  };
  for (const SingleCase& c : cases) {
    EXPECT_EQ(got(single(c.recipe)), c.want) << c.name;
  }
}

TEST(RedirectSingle, InternalTargets) {
  struct Case {
    std::string location;
    bool internal;
    std::string host;  // as the detail shows it
  };
  const std::vector<Case> cases = {
      {"http://localhost:8080/", true, "localhost:8080"},
      {"http://LocalHost/", true, "LocalHost"},
      {"https://printer.local/queue", true, "printer.local"},
      {"https://10.1.2.3/", true, "10.1.2.3"},
      {"https://172.16.0.9/", true, "172.16.0.9"},
      {"https://172.31.255.255/", true, "172.31.255.255"},
      {"https://192.168.1.1:8443/", true, "192.168.1.1:8443"},
      {"https://127.0.0.1/", true, "127.0.0.1"},
      {"https://127.8.9.10/", true, "127.8.9.10"},
      {"https://[::1]:443/", true, "[::1]:443"},
      {"https://[fc00::5]:80/", true, "[fc00::5]:80"},
      {"https://[fdff::1]:80/", true, "[fdff::1]:80"},
      {"https://[::ffff:10.0.0.1]:80/", true, "[::ffff:10.0.0.1]:80"},
      {"https://[::ffff:127.0.0.1]:80/", true, "[::ffff:127.0.0.1]:80"},
      {"https://[::1]/", false, ""},  // brackets without a port do not parse as an address
      {"https://8.8.8.8/", false, ""},
      {"https://172.32.0.1/", false, ""},
      {"https://192.169.0.1/", false, ""},
      {"https://[fe80::1]:80/", false, ""},
      {"https://[2001:db8::1]:80/", false, ""},
      {"https://www.example.com/", false, ""},
      {"https://localhost.example.com/", false, ""},
      {"https://local/", false, ""},
      {"https://010.1.2.3/", false, ""},  // not an address: leading zeros
  };
  for (const Case& c : cases) {
    // From a plain-http page, so that no downgrade joins in.
    std::vector<Issue> issues = single({.url = "http://www.example.com/", .location = {c.location}});
    if (!c.internal) {
      EXPECT_TRUE(issues.empty()) << c.location;
      continue;
    }
    EXPECT_EQ(got(issues),
              (std::vector<Want>{{"redirect.single.internal-host", "HTTP 302 http://www.example.com/ -> " + c.location +
                                                                       " (internal address " + c.host + ")"}}))
        << c.location;
  }
}

// redirectLoop over one session built as the store builds it.
std::vector<Issue> loops(const std::vector<Recipe>& recipes) {
  session::Set set;
  session::Session* s = nullptr;
  for (const Recipe& recipe : recipes) s = set.Assign(make(recipe));
  return s ? redirectLoop(*s) : std::vector<Issue>{};
}

// Flows numbered from 1, all to one host, one status each; a redirect gets
// the Location "/" and its number.
std::vector<Recipe> statuses(std::vector<int> codes, std::string url = "https://sso.example.org/login") {
  std::vector<Recipe> out;
  for (int code : codes) {
    int64_t id = static_cast<int64_t>(out.size()) + 1;
    Recipe s{.id = id, .url = url, .status = code};
    if (isRedirect(code)) s.location = {"/" + std::to_string(id)};
    out.push_back(std::move(s));
  }
  return out;
}

Want loop(int run, std::string host, std::string first, std::string last) {
  return Want{"redirect.loop",
              std::to_string(run) + " consecutive 3xx bounces to " + host + " without a 2xx; first Location: " + first +
                  ", last Location: " + last,
              host,
              Error,
              0,
              "s1"};
}

TEST(RedirectLoop, RunsPerHost) {
  const std::string sso = "https://sso.example.org";
  struct Case {
    std::vector<int> codes;
    std::vector<Want> want;
  };
  const std::vector<Case> cases = {
      {{302, 302, 302}, {loop(3, sso, "/1", "/3")}},
      {{302, 302}, {}},
      {{302, 302, 200, 302, 302}, {}},
      {{302, 404, 302, 302}, {loop(3, sso, "/1", "/4")}},
      {{302, 302, 302, 200}, {}},
      {{200, 301, 0, 304, 303, 500, 101, 307, 308}, {loop(4, sso, "/2", "/9")}},
      {{302, 300, 302}, {}},
      {{302, 302, 299, 302, 302, 302}, {loop(3, sso, "/4", "/6")}},
      {{302, 302, 204, 302}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(got(loops(statuses(c.codes))), c.want) << ::testing::PrintToString(c.codes);
  }
}

TEST(RedirectLoop, MissingLocationsAndSeveralHosts) {
  std::vector<Recipe> flows = statuses({302, 302, 302});
  flows[0].location.clear();
  flows[2].location = {""};
  EXPECT_EQ(got(loops(flows)),
            (std::vector<Want>{loop(3, "https://sso.example.org", "(no Location)", "(no Location)")}));

  // Interleaved hosts keep their own runs; the same name with a port is
  // another host, and hosts come in the order they first appeared.
  std::vector<Recipe> mixed;
  const std::vector<std::string> urls = {"https://B.example/x", "https://a.example/x", "https://b.example:8443/x"};
  for (int round = 0; round < 3; ++round) {
    for (const std::string& url : urls) {
      int64_t id = static_cast<int64_t>(mixed.size()) + 1;
      mixed.push_back({.id = id, .url = url, .location = {"/r" + std::to_string(id)}});
    }
  }
  mixed.push_back({.id = 10, .url = "https://a.example/done", .status = 200});
  EXPECT_EQ(got(loops(mixed)), (std::vector<Want>{loop(3, "https://b.example", "/r1", "/r7"),
                                                  loop(3, "https://b.example:8443", "/r3", "/r9")}));
}

TEST(RedirectLoop, EmptySession) {
  session::Session s("s1", base::Time::now);
  EXPECT_TRUE(redirectLoop(s).empty());
}

}  // namespace
}  // namespace pelwin::diag
