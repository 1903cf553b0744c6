#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "diag/rules.h"
#include "rules/rules.h"
#include "session/session.h"
#include "store/store.h"
#include "support/flow.h"

namespace pelwin::diag {
namespace cookies_test {

using capture::Flow;
using session::FlowPtr;

struct Recipe {
  int64_t id = 1;
  std::string url = "https://app.example/";  // empty: no request URL
  std::vector<std::string> cookie;           // request Cookie values
  std::vector<std::string> setCookie;        // response Set-Cookie values
  std::string client = "10.0.0.1";
  std::string server;
  int status = 200;
  std::vector<std::string> location;
};

Flow build(const Recipe& s) {
  FlowBuilder b(s.id);
  b.client(s.client).server(s.server).method("GET").status(s.status);
  if (!s.url.empty()) b.urlWithScheme(s.url);
  for (const std::string& v : s.cookie) b.reqHeader("Cookie", v);
  for (const std::string& v : s.setCookie) b.respHeader("Set-Cookie", v);
  for (const std::string& v : s.location) b.respHeader("Location", v);
  return b.build();
}

FlowPtr make(const Recipe& s) { return std::make_shared<Flow>(build(s)); }

// Flows numbered in order when the recipes leave the default number.
std::vector<Recipe> numbered(std::vector<Recipe> recipes) {
  for (size_t i = 0; i < recipes.size(); ++i) {
    if (recipes[i].id == 1) recipes[i].id = static_cast<int64_t>(i) + 1;
  }
  return recipes;
}

// Runs one session rule over the session the flows make, assigned as the
// store assigns them.
std::vector<Issue> run(const SessionDetector& rule, const std::vector<Recipe>& recipes) {
  session::Set set;
  session::Session* s = nullptr;
  for (const Recipe& recipe : numbered(recipes)) s = set.Assign(make(recipe));
  return s ? rule(*s) : std::vector<Issue>{};
}

struct Want {
  std::string code;
  std::string detail;
  std::string key;
  Severity severity = Warning;
};

bool operator==(const Want& a, const Want& b) {
  return a.code == b.code && a.detail == b.detail && a.key == b.key && a.severity == b.severity;
}
void PrintTo(const Want& w, std::ostream* os) {
  *os << "{" << w.code << ", " << w.detail << ", key=" << w.key << ", sev=" << w.severity << "}";
}

// Every finding of these rules is about the session: FlowID 0, the
// session's ID.
std::vector<Want> got(const std::vector<Issue>& issues, const std::string& session = "s1") {
  std::vector<Want> out;
  for (const Issue& i : issues) {
    EXPECT_EQ(i.FlowID, 0) << i.Code;
    EXPECT_EQ(i.SessionID, session) << i.Code;
    EXPECT_FALSE(i.Title.empty()) << i.Code;
    EXPECT_FALSE(i.Hint.empty()) << i.Code;
    out.push_back(Want{i.Code, i.Detail, i.Key, i.Severity});
  }
  return out;
}

struct Case {
  std::string name;
  std::vector<Recipe> flows;
  std::vector<Want> want;
};

// The findings of one code only, when `code` is given: later flows of a
// case would otherwise have to resend every cookie the jar holds.
std::vector<Want> only(std::vector<Want> w, const std::string& code) {
  if (!code.empty()) std::erase_if(w, [&](const Want& x) { return x.code != code; });
  return w;
}

void check(const SessionDetector& rule, const std::vector<Case>& cases, const std::string& code = "") {
  for (const Case& c : cases) EXPECT_EQ(only(got(run(rule, c.flows)), code), c.want) << c.name;
}

Want flip(std::string host, std::string from, std::string to) {
  return {"affinity.flip", host + ": JSESSIONID went \"" + from + "\" -> \"" + to + "\" between two flows to the host",
          host + "JSESSIONID"};
}

TEST(AffinityFlip, Table) {
  const std::string app = "https://app.example";
  auto js = [](std::string v) { return Recipe{.cookie = {"JSESSIONID=" + v}}; };
  check(
      affinityFlip,
      {
          {"only the first change of a host", {js("A"), Recipe{}, js("A"), js("B"), js("C")}, {flip(app, "A", "B")}},
          {"a steady value", {js("A"), js("A"), Recipe{}, js("A")}, {}},
          {"a Cookie value that does not parse is passed over",
           {js("A"), Recipe{.cookie = {"JSESSIONID=B;"}}, js("A")},
           {}},
          {"an empty value is no value", {js("A"), js(""), js("A")}, {}},
          {"the name is compared exactly", {js("A"), Recipe{.cookie = {"jsessionid=B"}}}, {}},
          {"quotes around the value are not part of it", {js("A"), Recipe{.cookie = {"JSESSIONID=\"A\""}}}, {}},
          {"later Cookie values and later cookies of a value count",
           {Recipe{.cookie = {"theme=dark", "JSESSIONID=A"}}, Recipe{.cookie = {"x=1; JSESSIONID=B; JSESSIONID=C"}}},
           {flip(app, "A", "B")}},
          {"each host on its own",
           {js("A"), Recipe{.url = "https://api.example/", .cookie = {"JSESSIONID=B"}}, js("A")},
           {}},
          {"the same name with a port is another host",
           {js("A"), Recipe{.url = "https://app.example:8443/", .cookie = {"JSESSIONID=B"}},
            Recipe{.url = "https://app.example:8443/x", .cookie = {"JSESSIONID=C"}}},
           {flip("https://app.example:8443", "B", "C")}},
          {"backends per host, first seen first, after the value change",
           {Recipe{.cookie = {"JSESSIONID=A"}, .server = "192.0.2.1"},
            Recipe{.cookie = {"JSESSIONID=B"}, .server = "192.0.2.2"}, Recipe{.server = "192.0.2.1"},
            Recipe{.url = "https://api.example/", .server = "198.51.100.8"},
            Recipe{.url = "https://api.example/", .server = ""},
            Recipe{.url = "https://api.example/", .server = "198.51.100.7"},
            Recipe{.url = "https://api.example/", .server = "198.51.100.9"}},
           {flip(app, "A", "B"),
            {"affinity.flip", "https://app.example: answered by 2 distinct backends: 192.0.2.1, 192.0.2.2",
             "https://app.exampleServerIP"},
            {"affinity.flip",
             "https://api.example: answered by 3 distinct backends: 198.51.100.8, 198.51.100.7, 198.51.100.9",
             "https://api.exampleServerIP"}}},
          {"one backend, however often", {Recipe{.server = "192.0.2.1"}, Recipe{.server = "192.0.2.1"}, Recipe{}}, {}},
      });
}

TEST(CookieProblems, JarMismatch) {
  const Recipe setter{.setCookie = {"SID=abc; Path=/; Secure"}};
  check(
      cookieProblems,
      {
          {"a cookie the jar would send is missing",
           {setter, Recipe{.url = "https://app.example/page"}},
           {{"cookie.jar-mismatch",
             "GET https://app.example/page: jar would send SID=\"abc\", but the request carried no such cookie",
             "2/SID"}}},
          {"sent with another value", {setter, Recipe{.url = "https://app.example/page", .cookie = {"SID=other"}}}, {}},
          {"the name is compared exactly",
           {setter, Recipe{.cookie = {"sid=abc"}}},
           {{"cookie.jar-mismatch",
             "GET https://app.example/: jar would send SID=\"abc\", but the request carried no such cookie", "2/SID"}}},
          {"a Cookie value that does not parse sends nothing",
           {setter, Recipe{.cookie = {"SID=abc;"}}},
           {{"cookie.jar-mismatch",
             "GET https://app.example/: jar would send SID=\"abc\", but the request carried no such cookie", "2/SID"}}},
          {"sent in a second Cookie value", {setter, Recipe{.cookie = {"a=1", "b=2; SID=abc"}}}, {}},
          {"another site", {setter, Recipe{.url = "https://other.example/"}}, {}},
          {"a Secure cookie is not expected over http", {setter, Recipe{.url = "http://app.example/"}}, {}},
          {"each missing cookie in the jar's order",
           {Recipe{.setCookie = {"a=1; Secure", "b=2; Path=/x; Secure"}}, Recipe{.url = "https://app.example/x/y"}},
           {{"cookie.jar-mismatch",
             "GET https://app.example/x/y: jar would send b=\"2\", but the request carried no such cookie", "2/b"},
            {"cookie.jar-mismatch",
             "GET https://app.example/x/y: jar would send a=\"1\", but the request carried no such cookie", "2/a"}}},
      });
}

// One flow's Set-Cookie lines, as the rule reads them.
struct LineCase {
  std::string url;
  std::vector<std::string> lines;
  std::vector<Want> want;
};

TEST(CookieProblems, SetCookieLines) {
  const std::string get = "GET https://app.example.com/: ";
  const std::string key = "app.example.com/a";
  const Want mismatch{"cookie.domain-mismatch",
                      get + "\"a\" set with Domain=\"other.org\", but the request host is app.example.com", key};
  const Want noSecure{"cookie.missing-secure", get + "\"a\" set without Secure on an https request", key};
  const Want sameSite{"cookie.samesite-none-insecure", get + "\"a\" set with SameSite=None but no Secure", key};
  const std::string https = "https://app.example.com/";
  const std::vector<LineCase> cases = {
      {https, {"a=1; Domain=other.org; Secure"}, {mismatch}},
      {https, {"a=1; Domain=example.com; Secure"}, {}},
      {https, {"a=1; Domain=.EXAMPLE.com; Secure"}, {}},
      {https, {"a=1; Domain=App.Example.Com; Secure"}, {}},
      {https, {"a=1; Domain=.app.example.com; Secure"}, {}},
      {https,
       {"a=1; Domain=ample.com; Secure"},
       {{"cookie.domain-mismatch", get + "\"a\" set with Domain=\"ample.com\", but the request host is app.example.com",
         key}}},
      {https,
       {"a=1; Domain=www.app.example.com; Secure"},
       {{"cookie.domain-mismatch",
         get + "\"a\" set with Domain=\"www.app.example.com\", but the request host is app.example.com", key}}},
      {"https://APP.example.com:8443/p", {"a=1; Domain=example.com; Secure"}, {}},
      {https, {"a=1; Domain=; Secure"}, {}},
      {https, {"a=1; SameSite=None"}, {sameSite, noSecure}},
      {"http://app.example.com/",
       {"a=1; SameSite=None"},
       {{"cookie.samesite-none-insecure", "GET http://app.example.com/: \"a\" set with SameSite=None but no Secure",
         key}}},
      {"http://app.example.com/", {"a=1"}, {}},
      {https, {"a=1; SameSite=None; Secure"}, {}},
      {https, {"a=1; samesite=NONE; Secure=no"}, {}},
      // The raw line is what counts, not the parsed attribute.
      {"http://app.example.com/", {"a=1; SameSite = None"}, {}},
      {"http://app.example.com/",
       {"a=1; SameSite=Nonesuch"},
       {{"cookie.samesite-none-insecure", "GET http://app.example.com/: \"a\" set with SameSite=None but no Secure",
         key}}},
      {https, {"a=1; SECURE"}, {}},
      {https, {"a=\"1\";;; Secure; Max-Age=soon; Expires=never"}, {}},
      {https, {"a=1; Domain=other.org; Max-Age=soon; Secure"}, {mismatch}},
      {"https://app.example.com:8443/",
       {"a=1"},
       {{"cookie.missing-secure", "GET https://app.example.com:8443/: \"a\" set without Secure on an https request",
         key}}},
      // Lines that do not parse are skipped.
      {https, {"a b=1", "=1", "a", "a=1\x01", "   ", "a=\\1"}, {}},
      {https,
       {"b=2; Domain=other.org", "a=1; Secure"},
       {{"cookie.domain-mismatch", get + "\"b\" set with Domain=\"other.org\", but the request host is app.example.com",
         "app.example.com/b"},
        {"cookie.missing-secure", get + "\"b\" set without Secure on an https request", "app.example.com/b"}}},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(got(run(cookieProblems, {Recipe{.url = c.url, .setCookie = c.lines}})), c.want)
        << c.url << " " << ::testing::PrintToString(c.lines);
  }
}

Want shadow(std::string name, std::string domain, std::string paths, std::string longest) {
  return {"cookie.shadow",
          "cookie \"" + name + "\" on domain " + domain + " was set with paths " + paths + " — for URLs under " +
              longest + " the more specific value wins and shadows the shorter path",
          domain + "/" + name};
}

TEST(CookieProblems, Shadows) {
  auto set = [](std::string url, std::string line) { return Recipe{.url = url, .setCookie = {line}}; };
  const std::string root = "https://app.example/";
  check(cookieProblems,
        {
            {"one name on two paths",
             {set(root, "sid=1; Path=/; Secure"), set(root, "sid=2; Path=/app; Secure")},
             {shadow("sid", "app.example", "/, /app", "/app")}},
            {"the default path is the request's directory",
             {set(root, "sid=1; Path=/; Secure"), set("https://app.example/app/page", "sid=2; Secure")},
             {shadow("sid", "app.example", "/, /app", "/app")}},
            {"one path twice", {set(root, "sid=1; Path=/; Secure"), set("https://app.example/x", "sid=2; Secure")}, {}},
            {"paths sorted; the first of the longest",
             {set(root, "p=1; Path=/zz; Secure"), set(root, "p=2; Path=/ab; Secure"), set(root, "p=3; Path=/; Secure"),
              set(root, "p=4; Path=/zz; Secure")},
             {shadow("p", "app.example", "/, /ab, /zz", "/ab")}},
            {"a Domain naming the host joins the host's group, in any case",
             {set(root, "sid=1; Path=/; Secure"), set(root, "sid=2; Domain=APP.example; Path=/x; Secure")},
             {shadow("sid", "app.example", "/, /x", "/x")}},
            {"a leading dot makes another group",
             {set(root, "sid=1; Path=/; Secure"), set(root, "sid=2; Domain=.app.example; Path=/x; Secure")},
             {}},
            {"groups by name, then domain",
             {set("https://www.app.example/", "ab=1; Domain=app.example; Path=/; Secure"),
              set("https://www.app.example/", "ab=1; Domain=app.example; Path=/b; Secure"),
              set("https://www.app.example/", "a=1; Path=/; Secure"),
              set("https://www.app.example/", "a=1; Path=/w; Secure"),
              set("https://www.app.example/", "a=1; Domain=app.example; Path=/; Secure"),
              set("https://www.app.example/", "a=1; Domain=app.example; Path=/a; Secure")},
             {shadow("a", "app.example", "/, /a", "/a"), shadow("a", "www.app.example", "/, /w", "/w"),
              shadow("ab", "app.example", "/, /b", "/b")}},
        },
        "cookie.shadow");

  // The default path of each request form (the decoded path), shown beside
  // an explicit one.
  struct Default {
    std::string url, paths, longest;
  };
  const std::vector<Default> defaults = {
      {"https://app.example", "/, /q", "/q"},
      {"https://app.example/", "/, /q", "/q"},
      {"https://app.example/app", "/, /q", "/q"},
      {"https://app.example/app/", "/app, /q", "/app"},
      {"https://app.example/a/b/c", "/a/b, /q", "/a/b"},
      {"https://app.example/a%2Fb/c?x=/y/z", "/a/b, /q", "/a/b"},
  };
  for (const Default& d : defaults) {
    EXPECT_EQ(
        only(got(run(cookieProblems, {set(d.url, "p=1; Secure"), set(root, "p=2; Path=/q; Secure")})), "cookie.shadow"),
        (std::vector<Want>{shadow("p", "app.example", d.paths, d.longest)}))
        << d.url;
  }
}

TEST(CookieProblems, DegradedCapture) {
  const Want banner{"cookie.har-degraded",
                    "no Set-Cookie response and no Cookie request header across all 3 flows of the session", "banner",
                    Info};
  const Recipe har{.client = ""};
  auto with = [&](Recipe s) {
    s.client = "";
    return s;
  };
  check(cookieProblems,
        {
            {"an imported session without cookies", {har, har, har}, {banner}},
            {"one request cookie", {har, with({.cookie = {"a=1"}}), har}, {}},
            {"one Set-Cookie", {har, with({.setCookie = {"a=1; Secure"}}), har}, {}},
            {"cookie headers that do not parse", {har, with({.cookie = {"a"}}), with({.setCookie = {"=1"}})}, {banner}},
            {"a flow without a URL counts but is not read", {har, har, with({.url = "", .cookie = {"a=1"}})}, {banner}},
            {"a live session never", {Recipe{}, Recipe{}, Recipe{}}, {}},
        },
        "cookie.har-degraded");
}

TEST(CookieProblems, EmptySession) {
  session::Session s("s1", base::Time::now);
  EXPECT_TRUE(cookieProblems(s).empty());
  EXPECT_TRUE(affinityFlip(s).empty());
}

// --- Through the store, with every rule of the program registered --------

const std::set<std::string>& ownCodes() {
  static const std::set<std::string> codes = {"affinity.flip",
                                              "cookie.jar-mismatch",
                                              "cookie.domain-mismatch",
                                              "cookie.samesite-none-insecure",
                                              "cookie.missing-secure",
                                              "cookie.shadow",
                                              "cookie.har-degraded",
                                              "redirect.loop",
                                              "redirect.single.downgrade",
                                              "redirect.single.internal-host",
                                              "redirect.single.lost-query",
                                              "redirect.single.cached-auth"};
  return codes;
}

std::vector<Issue> own(std::vector<Issue> issues) {
  std::erase_if(issues, [](const Issue& i) { return !ownCodes().contains(i.Code); });
  return issues;
}

std::vector<std::string> codes(const std::vector<Issue>& issues) {
  std::vector<std::string> out;
  for (const Issue& i : issues) out.push_back(i.Code);
  return out;
}

class Registered : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rules::RegisterAll(); }
};

TEST_F(Registered, SessionRulesRunInTheirOrder) {
  session::Set set;
  session::Session* s = nullptr;
  for (const Recipe& recipe : numbered({
           {.url = "https://sso.example/", .status = 302, .location = {"/a"}},
           {.url = "https://sso.example/", .status = 302, .location = {"/b"}},
           {.url = "https://sso.example/", .server = "192.0.2.1", .status = 302, .location = {"/c"}},
           {.url = "https://sso.example/",
           .setCookie = {"t=1"},
           .server = "192.0.2.2",
           .status = 302,
           .location = {"/d"}},
       })) {
    s = set.Assign(make(recipe));
  }
  EXPECT_EQ(codes(own(diag::RunSession(*s))),
            (std::vector<std::string>{"affinity.flip", "cookie.missing-secure", "redirect.loop"}));

  // The flow rule runs through Run as well.
  Flow f = build({.url = "https://sso.example/", .status = 302, .location = {"http://sso.example/"}});
  EXPECT_EQ(codes(own(diag::Run(f, *s))), (std::vector<std::string>{"redirect.single.downgrade"}));
}

TEST_F(Registered, LaterLineOfOneCookieSurvivesInTheStore) {
  store::Store st(5000);
  for (const Recipe& recipe :
       numbered({{.url = "https://app.example/a", .setCookie = {"t=1; SameSite=None"}},
                 {.url = "https://app.example/b", .cookie = {"t=1"}, .setCookie = {"t=2; SameSite=None"}}})) {
    st.Add(build(recipe));
  }
  std::vector<Issue> issues = own(st.Snapshot().Issues);
  std::vector<Want> want = {
      {"cookie.missing-secure", "GET https://app.example/b: \"t\" set without Secure on an https request",
       "app.example/t"},
      {"cookie.samesite-none-insecure", "GET https://app.example/b: \"t\" set with SameSite=None but no Secure",
       "app.example/t"},
  };
  EXPECT_EQ(got(issues), want);
}

// A realistic mixed session: cookies, redirects, backends and two clients.
std::vector<Recipe> mixedSession() {
  std::vector<Recipe> out;
  for (int i = 0; i < 60; ++i) {
    Recipe s;
    s.id = i + 1;
    s.client = i % 5 == 0 ? "" : "10.0.0." + std::to_string(i % 2);
    s.url = "https://app" + std::to_string(i % 3) + ".example/p/" + std::to_string(i % 4) + "?q=" + std::to_string(i);
    s.server = "192.0.2." + std::to_string(i % 4 == 0 ? 2 : 1);
    if (i % 2 == 0) s.cookie = {"JSESSIONID=" + std::to_string(i / 10) + "; sid=x"};
    if (i % 3 == 0) s.setCookie = {"sid=" + std::to_string(i) + "; Path=/p", "pref=1; SameSite=None"};
    if (i % 7 == 0) s.setCookie.push_back("d=1; Domain=other.example; Secure");
    if (i % 4 == 1) {
      s.status = 302;
      s.location = {i % 8 == 1 ? "/p/1" : "http://app1.example/x?ticket=ST"};
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Issue> allIssues(const store::Store& st) { return st.Snapshot().Issues; }

// What the rules remember of a record must give what a first look gives:
// a rebuilt store re-reads the same records, a fresh one reads copies.
TEST_F(Registered, RebuildsMatchAFreshReading) {
  store::Store st(5000);
  for (const Recipe& recipe : mixedSession()) st.Add(build(recipe));
  std::vector<Issue> before = allIssues(st);
  EXPECT_FALSE(own(before).empty());

  std::vector<int64_t> drop = {3, 4, 10, 33, 41};
  ASSERT_EQ(st.Remove(drop), 5);
  store::Store fresh(5000);
  for (const FlowPtr& f : st.Snapshot().Flows) fresh.Add(Flow(*f));
  std::vector<Issue> removed = allIssues(st);
  EXPECT_EQ(removed, allIssues(fresh));
  EXPECT_NE(removed, before);

  st.Reanalyze();
  EXPECT_EQ(allIssues(st), removed);
}

// A record freed and another made at its address is another record.
TEST(CookieCache, NewRecordAtAFreedAddress) {
  FlowPtr keep = make({.cookie = {"JSESSIONID=A"}});
  for (int i = 0; i < 50; ++i) {
    std::string value = i % 2 == 0 ? "A" : "B";
    FlowPtr next(new Flow(build({.id = 2, .cookie = {"JSESSIONID=" + value}})));
    session::Set set;
    set.Assign(keep);
    session::Session* s = set.Assign(next);
    EXPECT_EQ(affinityFlip(*s).size(), value == "A" ? 0u : 1u) << i;
  }
  // Records that nobody owns, one after another in the same place.
  for (int i = 0; i < 4; ++i) {
    Flow local = build({.id = 2, .cookie = {i % 2 == 0 ? "JSESSIONID=A" : "JSESSIONID=B"}});
    session::Set set;
    set.Assign(keep);
    session::Session* s = set.Assign(FlowPtr(FlowPtr(), &local));
    EXPECT_EQ(affinityFlip(*s).size(), i % 2 == 0 ? 0u : 1u) << i;
  }
}

}  // namespace
}  // namespace pelwin::diag
