#include "base/cookie.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "support/result.h"

namespace pelwin::base {
namespace cookie_test {

// Every field that differs from a default, in one line, so that a table
// row states the whole expected cookie.
std::string describe(const Cookie& c) {
  std::string out = c.name + "=" + c.value;
  if (c.quoted) out += " quoted";
  if (!c.path.empty()) out += " path=" + c.path;
  if (!c.domain.empty()) out += " domain=" + c.domain;
  if (!c.expires.isZero()) {
    Civil t = civil(c.expires);
    out += fmt::format(" expires={:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour,
                       t.minute, t.second);
    if (t.nanos != 0) out += fmt::format(".{:09d}", t.nanos);
    if (c.expires.offset() != 0) out += fmt::format("{:+d}", c.expires.offset());
  }
  if (!c.raw_expires.empty()) out += " raw_expires=[" + c.raw_expires + "]";
  if (c.max_age != 0) out += fmt::format(" max_age={}", c.max_age);
  if (c.secure) out += " secure";
  if (c.http_only) out += " httponly";
  switch (c.same_site) {
    case SameSite::kUnset: break;
    case SameSite::kDefault: out += " samesite"; break;
    case SameSite::kLax: out += " samesite=lax"; break;
    case SameSite::kStrict: out += " samesite=strict"; break;
    case SameSite::kNone: out += " samesite=none"; break;
  }
  if (c.partitioned) out += " partitioned";
  for (const auto& u : c.unparsed) out += " unparsed=[" + u + "]";
  return out;
}

TEST(ParseSetCookie, LenientTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Cookie-1=v$1", "Cookie-1=v$1"},
      {"NID=99=YsDT5i3E-CXax-; expires=Wed, 23-Nov-2011 01:05:03 GMT; path=/; domain=.google.ch; HttpOnly",
       "NID=99=YsDT5i3E-CXax- path=/ domain=.google.ch expires=2011-11-23T01:05:03 "
       "raw_expires=[Wed, 23-Nov-2011 01:05:03 GMT] httponly"},
      // Whitespace around the line and its parts goes; around "=" in the
      // first part only the name is trimmed.
      {"  a = b ;  Path=/x ; ", "a= b path=/x"},
      // One pair of quotes is removed and remembered.
      {"q=\" z\"", "q= z quoted"},
      {"q=\",\"", "q=, quoted"},
      {"q=\"\"", "q= quoted"},
      {"q=a,z", "q=a,z"},
      {"empty=", "empty="},
      // Attribute names in any case; Secure and HttpOnly whatever their value.
      {"a=1; SECURE=no; httpOnly=whatever; PATH=/p; DoMaIn=Example.COM; partitioned",
       "a=1 path=/p domain=Example.COM secure httponly partitioned"},
      {"a=1; Domain=", "a=1"},
      {"a=1; Domain", "a=1"},
      {"s=1; SameSite", "s=1 samesite"},
      {"s=1; SameSite=", "s=1 samesite"},
      {"s=1; SameSite=invalid", "s=1 samesite"},
      {"s=1; samesite=lax", "s=1 samesite=lax"},
      {"s=1; SAMESITE=STRICT", "s=1 samesite=strict"},
      {"s=1; SameSite=None", "s=1 samesite=none"},
      // Max-Age: digits without a leading zero; zero or below deletes; a
      // sign is allowed; anything else is kept as not understood.
      {"m=1; Max-Age=3600", "m=1 max_age=3600"},
      {"m=1; Max-Age=0", "m=1 max_age=-1"},
      {"m=1; Max-Age=00", "m=1 max_age=-1"},
      {"m=1; Max-Age=-1", "m=1 max_age=-1"},
      {"m=1; Max-Age=-300", "m=1 max_age=-1"},
      {"m=1; Max-Age=+5", "m=1 max_age=5"},
      {"m=1; Max-Age=01", "m=1 unparsed=[Max-Age=01]"},
      {"m=1; Max-Age=abc", "m=1 unparsed=[Max-Age=abc]"},
      {"m=1; Max-Age=", "m=1 unparsed=[Max-Age=]"},
      {"m=1; Max-Age= 5", "m=1 unparsed=[Max-Age= 5]"},
      {"m=1; Max-Age=99999999999999999999", "m=1 unparsed=[Max-Age=99999999999999999999]"},
      {"m=1; Max-Age=9223372036854775807", "m=1 max_age=9223372036854775807"},
      // Expires: two layouts, names in any case, runs of spaces, a fraction,
      // any zone abbreviation read as UTC.
      {"e=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT",
       "e=1 expires=2021-06-09T10:18:14 raw_expires=[Wed, 09 Jun 2021 10:18:14 GMT]"},
      {"e=1; expires=thu, 29 feb 2024 23:59:59 UTC",
       "e=1 expires=2024-02-29T23:59:59 raw_expires=[thu, 29 feb 2024 23:59:59 UTC]"},
      {"e=1; expires=Sun,  09  Jun 2021 1:02:03   PST",
       "e=1 expires=2021-06-09T01:02:03 raw_expires=[Sun,  09  Jun 2021 1:02:03   PST]"},
      {"e=1; expires=Wed, 09-Jun-2021 10:18:14.25 CEST",
       "e=1 expires=2021-06-09T10:18:14.250000000 raw_expires=[Wed, 09-Jun-2021 10:18:14.25 CEST]"},
      {"e=1; expires=Wed, 09 Jun 2021 10:18:14,123456789123 WITA",
       "e=1 expires=2021-06-09T10:18:14.123456789 raw_expires=[Wed, 09 Jun 2021 10:18:14,123456789123 WITA]"},
      {"e=1; expires=Wed, 09 Jun 2021 10:18:14 GMT+2",
       "e=1 expires=2021-06-09T10:18:14 raw_expires=[Wed, 09 Jun 2021 10:18:14 GMT+2]"},
      {"e=1; expires=Wed, 09 Jun 2021 10:18:14 -03",
       "e=1 expires=2021-06-09T10:18:14 raw_expires=[Wed, 09 Jun 2021 10:18:14 -03]"},
      {"e=1; expires=Wednesday, 09-Jun-21 10:18:14 GMT",
       "e=1 raw_expires=[Wednesday, 09-Jun-21 10:18:14 GMT] unparsed=[expires=Wednesday, 09-Jun-21 10:18:14 GMT]"},
      {"e=1; expires=Wed, 9 Jun 2021 10:18:14 GMT",
       "e=1 raw_expires=[Wed, 9 Jun 2021 10:18:14 GMT] unparsed=[expires=Wed, 9 Jun 2021 10:18:14 GMT]"},
      {"e=1; expires=Thu, 31 Jun 2021 10:18:14 GMT",
       "e=1 raw_expires=[Thu, 31 Jun 2021 10:18:14 GMT] unparsed=[expires=Thu, 31 Jun 2021 10:18:14 GMT]"},
      {"e=1; expires=Tue, 29 Feb 2023 10:18:14 GMT",
       "e=1 raw_expires=[Tue, 29 Feb 2023 10:18:14 GMT] unparsed=[expires=Tue, 29 Feb 2023 10:18:14 GMT]"},
      {"e=1; expires=Wed, 09 Jun 2021 24:00:00 GMT",
       "e=1 raw_expires=[Wed, 09 Jun 2021 24:00:00 GMT] unparsed=[expires=Wed, 09 Jun 2021 24:00:00 GMT]"},
      {"e=1; expires=Wed, 09 Jun 2021 10:18:14 gmt",
       "e=1 raw_expires=[Wed, 09 Jun 2021 10:18:14 gmt] unparsed=[expires=Wed, 09 Jun 2021 10:18:14 gmt]"},
      {"e=1; expires=Wed, 09 Jun 2021 10:18:14 ABCDEF",
       "e=1 raw_expires=[Wed, 09 Jun 2021 10:18:14 ABCDEF] unparsed=[expires=Wed, 09 Jun 2021 10:18:14 ABCDEF]"},
      {"e=1; expires=Wed, 09 Jun 2021 10:18:14 +0100",
       "e=1 raw_expires=[Wed, 09 Jun 2021 10:18:14 +0100] unparsed=[expires=Wed, 09 Jun 2021 10:18:14 +0100]"},
      {"e=1; expires=Wed, 09 Jun 2021 10:18:14",
       "e=1 raw_expires=[Wed, 09 Jun 2021 10:18:14] unparsed=[expires=Wed, 09 Jun 2021 10:18:14]"},
      {"e=1; expires=Wed, 09 Jun 2021 10:18:14 GMT x",
       "e=1 raw_expires=[Wed, 09 Jun 2021 10:18:14 GMT x] unparsed=[expires=Wed, 09 Jun 2021 10:18:14 GMT x]"},
      // Unknown attributes and attribute values with bad bytes (quotes are
      // not removed there) are kept as written; an attribute whose name is
      // not printable ASCII is dropped.
      {"u=1; Priority=High; Domain=\"x.test\"; Path=/a\\b; \x01x=y; ; Foo",
       "u=1 unparsed=[Priority=High] unparsed=[Domain=\"x.test\"] unparsed=[Path=/a\\b] unparsed=[Foo]"},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    auto got = parseSetCookie(line);
    ASSERT_OK(got);
    EXPECT_EQ(describe(*got), want);
    EXPECT_EQ(got->raw, line);
  }
}

TEST(ParseSetCookie, RejectsMalformedLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "http: blank cookie"},
      {" \t ", "http: blank cookie"},
      {"novalue", "http: '=' not found in cookie"},
      {"; a=1", "http: '=' not found in cookie"},
      {"=v", "http: invalid cookie name"},
      {"a b=v", "http: invalid cookie name"},
      {"a\"b=v", "http: invalid cookie name"},
      {"n\xc3\xa4me=v", "http: invalid cookie name"},
      {"a=\"b", "http: invalid cookie value"},
      {"a=\"", "http: invalid cookie value"},
      {"a=b\\c", "http: invalid cookie value"},
      {"a=b\"c\"", "http: invalid cookie value"},
      {"a=\x01", "http: invalid cookie value"},
      {"a=\x7f", "http: invalid cookie value"},
      {"a=caf\xc3\xa9", "http: invalid cookie value"},
      {"a=\"\"\"", "http: invalid cookie value"},
  };
  for (const auto& [line, text] : cases) {
    SCOPED_TRACE(line);
    auto got = parseSetCookie(line);
    ASSERT_FALSE(got);
    EXPECT_THAT(got, HasError(text));
  }
}

std::string names(const std::vector<Cookie>& cs) {
  std::string out;
  for (const Cookie& c : cs) {
    if (!out.empty()) out += ' ';
    out += c.name + "=" + c.value + (c.quoted ? "(q)" : "");
  }
  return out;
}

TEST(ParseCookieHeader, StrictTable) {
  struct Case {
    std::string line;
    std::string want;  // names() of the result, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"a=1", "a=1", true},
      {"  a=1;b=2 ;  c=\"x y\"  ", "a=1 b=2 c=x y(q)", true},
      {"a=; b==", "a= b==", true},
      {"a=1; a=2", "a=1 a=2", true},
      {"", "http: blank cookie", false},
      {"a=1;", "http: '=' not found in cookie", false},
      {"a=1; ", "http: '=' not found in cookie", false},
      {"a=1;; b=2", "http: '=' not found in cookie", false},
      {"a=1; b", "http: '=' not found in cookie", false},
      {"a =1", "http: invalid cookie name", false},
      {"=1", "http: invalid cookie name", false},
      {"a=1; b c=2", "http: invalid cookie name", false},
      {"a=1; b=\"", "http: invalid cookie value", false},
      {"a=1; b=x\\y", "http: invalid cookie value", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.line);
    auto got = parseCookieHeader(tc.line);
    ASSERT_EQ(got.has_value(), tc.ok);
    EXPECT_EQ(got ? names(*got) : got.error().text(), tc.want);
  }
}

TEST(ReadCookies, SkipsBadPartsAndKeepsTheRest) {
  EXPECT_EQ(names(readCookies(" a=1; ; b; c d=3; e=\"x\"; f=\\; g = 7 ;")), "a=1 b= e=x(q) g= 7");
  EXPECT_EQ(names(readCookies("")), "");
}

Cookie nv(std::string name, std::string value, bool quoted = false) {
  Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.quoted = quoted;
  return c;
}

TEST(CookieString, RequestForm) {
  EXPECT_EQ(cookieString(nv("a", "b")), "a=b");
  EXPECT_EQ(cookieString(nv("a", "b c")), "a=\"b c\"");
  EXPECT_EQ(cookieString(nv("a", "x,y")), "a=\"x,y\"");
  EXPECT_EQ(cookieString(nv("a", "v", true)), "a=\"v\"");
  EXPECT_EQ(cookieString(nv("a", "", true)), "a=");
  // Bytes a value may not hold are dropped, not escaped.
  EXPECT_EQ(cookieString(nv("a", "x;y\"z\\\x01\xc3\xa9")), "a=xyz");
  EXPECT_EQ(cookieString(nv("bad name", "v")), "");
  EXPECT_EQ(cookieString(nv("", "v")), "");
  // Attributes never appear in the request form.
  Cookie full = nv("a", "1");
  full.path = "/";
  full.domain = "x.test";
  full.secure = true;
  full.max_age = 5;
  EXPECT_EQ(cookieString(full), "a=1");
  // Quoting survives a round trip through the parser.
  auto c = parseSetCookie("sid=\"abc\"; Path=/");
  ASSERT_TRUE(c);
  EXPECT_EQ(cookieString(*c), "sid=\"abc\"");
}

}  // namespace
}  // namespace pelwin::base
