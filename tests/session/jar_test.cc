#include "session/jar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace pelwin::session {
namespace jar_test {

using namespace std::chrono_literals;

// "scheme://host/path" split by hand into the three fields the jar reads.
base::Url url(std::string_view text) {
  base::Url u;
  size_t colon = text.find("://");
  u.scheme = std::string(text.substr(0, colon));
  text.remove_prefix(colon + 3);
  size_t slash = text.find('/');
  u.host = std::string(text.substr(0, slash));
  if (slash != std::string_view::npos) u.path = std::string(text.substr(slash));
  return u;
}

std::string httpDate(const base::Time& t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  base::Civil c = base::civil(t.withOffset(0));
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[c.weekday], c.day, kMonths[c.month - 1],
                     c.year, c.hour, c.minute, c.second);
}

const base::Time kStart = base::fromCivil(2013, 1, 1, 12, 0, 0, 0, 0);

// A jar on a clock the test moves by hand.
struct Fixture {
  base::Time now = kStart;
  Jar jar{[this] { return now; }};

  void set(std::string_view from, const std::vector<std::string>& lines) {
    std::vector<base::Cookie> cs;
    for (const auto& line : lines) {
      auto c = base::parseSetCookie(line);
      EXPECT_TRUE(c) << line;
      if (c) cs.push_back(*c);
    }
    jar.setCookies(url(from), cs);
  }
  // What the jar sends to `to`, as a Cookie header would carry it but
  // joined by spaces.
  std::string get(std::string_view to) {
    std::string out;
    for (const auto& c : jar.cookies(url(to))) {
      if (!out.empty()) out += ' ';
      out += base::cookieString(c);
    }
    return out;
  }
};

struct Query {
  std::string to;
  std::string want;
};
// Cookies received from one URL, then the jar asked for a few URLs; the
// clock moves one second before each step and each query.
struct Step {
  std::string from;
  std::vector<std::string> set;
  std::vector<Query> queries;
};
struct JarCase {
  std::string name;
  std::vector<Step> steps;
};

void run(const JarCase& tc) {
  SCOPED_TRACE(tc.name);
  Fixture f;
  for (const Step& s : tc.steps) {
    f.now = f.now.add(1s);
    if (!s.from.empty()) f.set(s.from, s.set);
    for (const Query& q : s.queries) {
      f.now = f.now.add(1s);
      EXPECT_EQ(f.get(q.to), q.want) << "query " << q.to;
    }
  }
}

TEST(Jar, GoldenTable) {
  const std::string past = httpDate(kStart.add(-1h));
  const std::vector<JarCase> cases = {
      {"a host cookie goes back to its host only, any port, any of http and https",
       {{"http://www.host.test/",
         {"A=a"},
         {{"http://www.host.test", "A=a"},
          {"http://www.host.test/", "A=a"},
          {"http://www.host.test/some/path", "A=a"},
          {"https://www.host.test:8443/", "A=a"},
          {"http://WWW.Host.Test./", "A=a"},
          {"http://host.test/", ""},
          {"http://sub.www.host.test/", ""},
          {"http://www.other.test/", ""},
          {"ftp://www.host.test/", ""},
          {"ws://www.host.test/", ""}}}}},
      {"host names are canonical: case, port and trailing dot do not matter when setting",
       {{"http://WWW.Host.TEST.:8080/", {"A=a"}, {{"http://www.host.test/", "A=a"}}}}},
      {"only http and https set cookies",
       {{"ftp://www.host.test/", {"A=a"}, {{"http://www.host.test/", ""}}},
        {"wss://www.host.test/", {"B=b"}, {{"https://www.host.test/", ""}}}}},
      {"Secure cookies only travel over https, whoever set them",
       {{"http://www.host.test/",
         {"A=a; secure", "B=b"},
         {{"http://www.host.test/", "B=b"}, {"https://www.host.test/", "A=a B=b"}}}}},
      {"explicit path without a trailing slash",
       {{"http://www.host.test/",
         {"A=a; path=/some/path"},
         {{"http://www.host.test/some/path", "A=a"},
          {"http://www.host.test/some/path/", "A=a"},
          {"http://www.host.test/some/path/deeper", "A=a"},
          {"http://www.host.test/some/paths", ""},
          {"http://www.host.test/some", ""},
          {"http://www.host.test/", ""},
          {"http://www.host.test", ""}}}}},
      {"explicit path with a trailing slash",
       {{"http://www.host.test/",
         {"A=a; path=/some/path/"},
         {{"http://www.host.test/some/path/", "A=a"},
          {"http://www.host.test/some/path/deeper", "A=a"},
          {"http://www.host.test/some/path", ""},
          {"http://www.host.test/some/pathx", ""}}}}},
      {"the default path is the request path up to its last slash",
       {{"http://www.host.test/some/path/index.html",
         {"A=a", "B=b; path=relative", "C=c; path="},
         {{"http://www.host.test/some/path", "A=a B=b C=c"},
          {"http://www.host.test/some/path/other", "A=a B=b C=c"},
          {"http://www.host.test/some", ""}}},
        {"http://www.host.test/top", {"D=d"}, {{"http://www.host.test/", "D=d"}}},
        {"http://www.host.test", {"E=e"}, {{"http://www.host.test/x/y", "D=d E=e"}}},
        {"http://www.host.test/dir/", {"F=f"}, {{"http://www.host.test/dir/x", "F=f D=d E=e"}}}}},
      {"a Domain names the host or a parent, with or without a dot, in any case",
       {{"http://www.host.test/",
         {"A=a; domain=host.test", "B=b; domain=.host.test", "C=c; domain=HOST.Test", "D=d; domain=www.host.test",
          "E=e"},
         {{"http://www.host.test/", "A=a B=b C=c D=d E=e"},
          {"http://host.test/", "A=a B=b C=c"},
          {"http://deep.sub.host.test/", "A=a B=b C=c"},
          {"http://sub.www.host.test/", "A=a B=b C=c D=d"},
          {"http://xhost.test/", ""}}}}},
      {"a Domain that is not the host or a parent, or is malformed, is refused",
       {{"http://www.host.test/",
         {"A=a; domain=other.test", "B=b; domain=ww.host.test", "C=c; domain=sub.www.host.test",
          "D=d; domain=..host.test", "E=e; domain=host.test.", "F=f; domain=.", "G=g; domain=ost.test", "Z=z"},
         {{"http://www.host.test/", "Z=z"},
          {"http://other.test/", ""},
          {"http://sub.www.host.test/", ""}}}}},
      {"without a public-suffix list a bare top-level name is accepted",
       {{"http://www.host.test/",
         {"A=a; domain=test", "B=b; domain=.TEST"},
         {{"http://www.host.test/", "A=a B=b"},
          {"http://host.test/", "A=a B=b"},
          {"http://x.y.host.test/", "A=a B=b"},
          // Cookies are filed under the setting host's last two labels, so
          // a sibling site never sees them.
          {"http://other.test/", ""}}}}},
      {"a host with a single label",
       {{"http://localhost:3000/",
         {"A=a", "B=b; domain=localhost", "C=c; domain=host"},
         {{"http://localhost/", "A=a B=b"}, {"http://localhost:3001/x", "A=a B=b"}}}}},
      {"a host with an empty label keys as Go's cookiejar does",
       {{"http://a.b..c/", {"A=a; domain=c"}, {{"http://x.b..c/", "A=a"}, {"http://z..c/", ""}}}}},
      {"an IPv4 host takes a Domain only when it is the same address, host-only",
       {{"http://192.168.0.10/",
         {"A=a; domain=192.168.0.10", "B=b; domain=.192.168.0.10", "C=c; domain=168.0.10", "D=d"},
         {{"http://192.168.0.10:8080/", "A=a D=d"}, {"http://168.0.10/", ""}, {"http://10.192.168.0.10/", ""}}}}},
      {"an IPv6 host, with and without brackets",
       {{"http://[2001:db8::1]:8080/",
         {"A=a", "B=b; domain=2001:db8::1", "C=c; domain=db8::1"},
         {{"http://[2001:db8::1]:9090/", "A=a B=b"},
          // Without a port the brackets stay in the host: another name.
          {"http://[2001:db8::1]/", ""}}}}},
      {"non-ASCII host names are stored under their Punycode form",
       {{"http://b\xc3\xbc" "cher.test/",
         {"A=a"},
         {{"http://xn--bcher-kva.test/", "A=a"}, {"http://B\xc3\xbc" "cher.test/", "A=a"}}},
        {"http://\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88/",
         {"J=j"},
         {{"http://xn--r8jz45g.xn--zckzah/", "J=j"}}}}},
      {"Max-Age 0 or negative deletes the cookie with the same name, domain and path",
       {{"http://www.host.test/", {"A=a", "B=b", "C=c", "D=d; path=/p"}, {{"http://www.host.test/p", "D=d A=a B=b C=c"}}},
        {"http://www.host.test/",
         {"A=x; max-age=0", "B=x; max-age=-1", "C=x; max-age=0; path=/other", "D=x; max-age=0"},
         {{"http://www.host.test/p", "D=d C=c"}}},
        {"http://www.host.test/", {"A=a; max-age=0"}, {{"http://www.host.test/", "C=c"}}}}},
      {"an Expires in the past deletes; Max-Age beats Expires",
       {{"http://www.host.test/", {"A=a", "B=b"}, {{"http://www.host.test/", "A=a B=b"}}},
        {"http://www.host.test/",
         {"A=x; expires=" + past, "B=y; expires=" + past + "; max-age=100", "C=c; expires=" + past},
         {{"http://www.host.test/", "B=y"}}}}},
      {"an absurd Max-Age wraps around in nanoseconds and lands in the past",
       {{"http://www.host.test/",
         {"A=a; max-age=9000000000", "B=b; max-age=10000000000"},
         {{"http://www.host.test/", "A=a"}}}}},
      {"send order: longer paths first, then creation, then arrival within one response",
       {{"http://www.host.test/a/b/",
         {"A=a; path=/", "B=b", "C=c; path=/a", "D=d; path=/a/b"},
         {{"http://www.host.test/a/b/c", "B=b D=d C=c A=a"}}},
        {"http://www.host.test/", {"E=e; path=/a", "F=f; path=/a/b/c/"}, {{"http://www.host.test/a/b/c", "B=b D=d C=c E=e A=a"}, {"http://www.host.test/a/b/c/", "F=f B=b D=d C=c E=e A=a"}}}}},
      {"a replaced cookie keeps its place; a deleted and re-set one starts anew",
       {{"http://www.host.test/", {"A=1", "B=2", "C=3"}, {}},
        {"http://www.host.test/",
         {"B=\"5 6\"; secure"},
         {{"http://www.host.test/", "A=1 C=3"}, {"https://www.host.test/", "A=1 B=\"5 6\" C=3"}}},
        {"http://www.host.test/", {"A=x; max-age=0"}, {}},
        {"http://www.host.test/", {"A=7"}, {{"https://www.host.test/", "B=\"5 6\" C=3 A=7"}}}}},
      {"a host-only and a domain cookie of one name are two cookies",
       {{"http://www.host.test/",
         {"A=host", "A=domain; domain=host.test"},
         {{"http://www.host.test/", "A=host A=domain"}, {"http://host.test/", "A=domain"}}}}},
  };
  for (const auto& tc : cases) run(tc);
}

TEST(Jar, ExpiryFollowsTheInjectedClock) {
  // Cookies captured at kStart: one Expires a minute later, one Max-Age of
  // a minute, one session cookie.
  const std::vector<std::string> lines = {"E=e; expires=" + httpDate(kStart.add(1min)), "M=m; max-age=60", "S=s"};
  Fixture f;
  f.set("https://app.test/", lines);
  f.now = kStart.add(30s);
  EXPECT_EQ(f.get("https://app.test/"), "E=e M=m S=s");
  f.now = kStart.add(1min);
  EXPECT_EQ(f.get("https://app.test/"), "S=s");
  f.now = kStart.add(1h);
  EXPECT_EQ(f.get("https://app.test/"), "S=s");

  // Replaying the same capture an hour later: the Expires date is past by
  // then, while Max-Age counts from the moment the cookie is stored.
  Fixture later;
  later.now = kStart.add(1h);
  later.set("https://app.test/", lines);
  EXPECT_EQ(later.get("https://app.test/"), "M=m S=s");
  later.now = kStart.add(1h + 61s);
  EXPECT_EQ(later.get("https://app.test/"), "S=s");
}

TEST(Jar, CreationTimeOrdersBeforeArrival) {
  // The clock may step back (a capture re-read with other timestamps):
  // creation time still decides before arrival order.
  Fixture f;
  f.now = kStart.add(10s);
  f.set("http://h.test/", {"A=a"});
  f.now = kStart;
  f.set("http://h.test/", {"B=b"});
  EXPECT_EQ(f.get("http://h.test/"), "B=b A=a");
}

TEST(Jar, RefusesDomainsTheParserCannotProduce) {
  // Cookies built by hand can carry what no Set-Cookie line can: a
  // non-ASCII Domain is refused, not stored host-only.
  base::Time now = kStart;
  Jar jar([&] { return now; });
  base::Cookie c;
  c.name = "A";
  c.value = "a";
  c.domain = "b\xc3\xbc" "cher.test";
  base::Cookie ok;
  ok.name = "B";
  ok.value = "b";
  ok.domain = "xn--bcher-kva.test";
  std::vector<base::Cookie> cs = {c, ok};
  jar.setCookies(url("http://www.b\xc3\xbc" "cher.test/"), cs);
  auto got = jar.cookies(url("http://www.xn--bcher-kva.test/"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "B");
}

TEST(Jar, IgnoresHostsItCannotRead) {
  Fixture f;
  std::string huge;
  for (int i = 0; i < 300000; ++i) huge += i % 2 ? "\xc3\xa9" : "\xe4\xbe\x8b";
  for (const std::string& host : std::vector<std::string>{"[a:80", "a]:80", "x[:80", "[a]b:80", huge + ".test"}) {
    SCOPED_TRACE(host.substr(0, 16));
    f.set("http://" + host + "/", {"A=a"});
    EXPECT_EQ(f.get("http://" + host + "/"), "");
  }
}

// No name is longer than 253 bytes or has a label longer than 63, counted
// as written (UTF-8 before Punycode); the port and a final dot do not count.
TEST(Jar, HostsLongerThanANameCanBe) {
  auto labels = [](size_t n, size_t len, std::string_view unit = "a") {
    std::string h;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) h += '.';
      for (size_t k = 0; k < len; k += unit.size()) h += unit;
    }
    return h;
  };
  const std::string label63(63, 'a'), label64(64, 'a');
  const std::vector<std::pair<std::string, bool>> cases = {
      {label63 + ".test", true},
      {label64 + ".test", false},
      {labels(3, 63) + "." + std::string(61, 'b'), true},   // 253 bytes
      {labels(3, 63) + "." + std::string(62, 'b'), false},  // 254 bytes
      {labels(3, 63) + "." + std::string(61, 'b') + ".:8080", true},
      {labels(1, 62, "\xc3\xa9") + ".test", true},  // 62 bytes, 31 letters
      {labels(1, 64, "\xc3\xa9") + ".test", false},  // 64 bytes, 32 letters
  };
  for (const auto& [host, stores] : cases) {
    SCOPED_TRACE(host.size());
    Fixture f;
    f.set("http://" + host + "/", {"A=a"});
    EXPECT_EQ(f.get("http://" + host + "/"), stores ? "A=a" : "");
  }
}

}  // namespace
}  // namespace pelwin::session
