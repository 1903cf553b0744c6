#include "base/url.h"

#include <gtest/gtest.h>

#include <ostream>

#include "support/result.h"
#include "support/url.h"

namespace pelwin::base {

// Failures show the fields, not bytes.
void PrintTo(const Url& u, std::ostream* os) {
  *os << "{scheme=" << ::testing::PrintToString(u.scheme) << " opaque=" << ::testing::PrintToString(u.opaque);
  if (u.user) {
    *os << " user=" << ::testing::PrintToString(u.user->username);
    if (u.user->has_password) *os << ":" << ::testing::PrintToString(u.user->password);
  }
  *os << " host=" << ::testing::PrintToString(u.host) << " path=" << ::testing::PrintToString(u.path)
      << " raw_path=" << ::testing::PrintToString(u.raw_path) << " omit_host=" << u.omit_host
      << " force_query=" << u.force_query << " raw_query=" << ::testing::PrintToString(u.raw_query)
      << " fragment=" << ::testing::PrintToString(u.fragment)
      << " raw_fragment=" << ::testing::PrintToString(u.raw_fragment) << "}";
}

namespace url_test {

Userinfo user(std::string name) { return Userinfo{std::move(name), "", false}; }
Userinfo userPassword(std::string name, std::string pass) { return Userinfo{std::move(name), std::move(pass), true}; }

struct ParseCase {
  std::string in;
  Url want;
  std::string text;  // the text form when it differs from `in`
};

TEST(Url, ParseFieldsAndTextForm) {
  const ParseCase cases[] = {
      {"http://www.google.com", {.scheme = "http", .host = "www.google.com"}, ""},
      {"http://www.google.com/", {.scheme = "http", .host = "www.google.com", .path = "/"}, ""},
      {"http://www.google.com/file%20one%26two",
       {.scheme = "http", .host = "www.google.com", .path = "/file one&two", .raw_path = "/file%20one%26two"},
       ""},
      {"http://www.google.com/#file%20one%26two",
       {.scheme = "http", .host = "www.google.com", .path = "/", .fragment = "file one&two",
        .raw_fragment = "file%20one%26two"},
       ""},
      {"ftp://webmaster@www.google.com/",
       {.scheme = "ftp", .user = user("webmaster"), .host = "www.google.com", .path = "/"},
       ""},
      {"ftp://john%20doe@www.google.com/",
       {.scheme = "ftp", .user = user("john doe"), .host = "www.google.com", .path = "/"},
       ""},
      {"http://www.google.com/?", {.scheme = "http", .host = "www.google.com", .path = "/", .force_query = true}, ""},
      {"http://www.google.com/?foo=bar?",
       {.scheme = "http", .host = "www.google.com", .path = "/", .raw_query = "foo=bar?"},
       ""},
      {"http://www.google.com/?q=go%20language",
       {.scheme = "http", .host = "www.google.com", .path = "/", .raw_query = "q=go%20language"},
       ""},
      {"http://www.google.com/a%20b?q=c+d",
       {.scheme = "http", .host = "www.google.com", .path = "/a b", .raw_query = "q=c+d"},
       ""},
      {"http:www.google.com/?q=go+language",
       {.scheme = "http", .opaque = "www.google.com/", .raw_query = "q=go+language"},
       ""},
      {"http:%2f%2fwww.google.com/?q=go+language",
       {.scheme = "http", .opaque = "%2f%2fwww.google.com/", .raw_query = "q=go+language"},
       ""},
      {"mailto:/webmaster@golang.org", {.scheme = "mailto", .path = "/webmaster@golang.org", .omit_host = true}, ""},
      {"mailto:webmaster@golang.org", {.scheme = "mailto", .opaque = "webmaster@golang.org"}, ""},
      {"MaIlTo:webmaster@golang.org", {.scheme = "mailto", .opaque = "webmaster@golang.org"},
       "mailto:webmaster@golang.org"},
      {"/foo?query=http://bad", {.path = "/foo", .raw_query = "query=http://bad"}, ""},
      {"//foo", {.host = "foo"}, ""},
      {"//user@foo/path?a=b", {.user = user("user"), .host = "foo", .path = "/path", .raw_query = "a=b"}, ""},
      {"///threeslashes", {.path = "///threeslashes"}, ""},
      {"http://user:password@google.com", {.scheme = "http", .user = userPassword("user", "password"), .host = "google.com"},
       ""},
      {"http://j@ne:password@google.com/p@th?q=@go",
       {.scheme = "http", .user = userPassword("j@ne", "password"), .host = "google.com", .path = "/p@th",
        .raw_query = "q=@go"},
       "http://j%40ne:password@google.com/p@th?q=@go"},
      {"http://jane:p@ssword@google.com", {.scheme = "http", .user = userPassword("jane", "p@ssword"), .host = "google.com"},
       "http://jane:p%40ssword@google.com"},
      {"http://%3Fam:pa%3Fsword@google.com", {.scheme = "http", .user = userPassword("?am", "pa?sword"), .host = "google.com"},
       ""},
      {"http://@h/", {.scheme = "http", .user = user(""), .host = "h", .path = "/"}, ""},
      {"http://www.google.com/?q=go+language#foo%26bar",
       {.scheme = "http", .host = "www.google.com", .path = "/", .raw_query = "q=go+language", .fragment = "foo&bar",
        .raw_fragment = "foo%26bar"},
       ""},
      {"http://h/#", {.scheme = "http", .host = "h", .path = "/"}, "http://h/"},
      {"file:///home/adg/rabbits", {.scheme = "file", .path = "/home/adg/rabbits"}, ""},
      {"file:///C:/FooBar/Baz.txt", {.scheme = "file", .path = "/C:/FooBar/Baz.txt"}, ""},
      {"a/b/c", {.path = "a/b/c"}, ""},
      {"http://192.168.0.2:/foo", {.scheme = "http", .host = "192.168.0.2:", .path = "/foo"}, ""},
      {"http://2b01:e34:ef40:7730:8e70:5aff:fefe:edac:8080/foo",
       {.scheme = "http", .host = "2b01:e34:ef40:7730:8e70:5aff:fefe:edac:8080", .path = "/foo"},
       ""},
      {"http://[fe80::1%25%65%6e%301-._~]:8080/",
       {.scheme = "http", .host = "[fe80::1%en01-._~]:8080", .path = "/"},
       "http://[fe80::1%25en01-._~]:8080/"},
      {"tcp://[2020::2020:20:2020:2020%25Windows%20Irritates%20Me]:8080",
       {.scheme = "tcp", .host = "[2020::2020:20:2020:2020%Windows Irritates Me]:8080"},
       ""},
      {"http://rest.rsc.io/foo%2fbar/baz%2Fquux?alt=media",
       {.scheme = "http", .host = "rest.rsc.io", .path = "/foo/bar/baz/quux", .raw_path = "/foo%2fbar/baz%2Fquux",
        .raw_query = "alt=media"},
       ""},
      {"mysql://a,b,c/bar", {.scheme = "mysql", .host = "a,b,c", .path = "/bar"}, ""},
      {"scheme://!$&'()*+,;=hello!:1/path", {.scheme = "scheme", .host = "!$&'()*+,;=hello!:1", .path = "/path"}, ""},
      {"http://host/!$&'()*+,;=:@[hello]",
       {.scheme = "http", .host = "host", .path = "/!$&'()*+,;=:@[hello]", .raw_path = "/!$&'()*+,;=:@[hello]"},
       ""},
      {"http://hello.\xe4\xb8\x96\xe7\x95\x8c.com/foo",
       {.scheme = "http", .host = "hello.\xe4\xb8\x96\xe7\x95\x8c.com", .path = "/foo"},
       "http://hello.%E4%B8%96%E7%95%8C.com/foo"},
      {"http://hello.%e4%b8%96%e7%95%8c.com/foo",
       {.scheme = "http", .host = "hello.\xe4\xb8\x96\xe7\x95\x8c.com", .path = "/foo"},
       "http://hello.%E4%B8%96%E7%95%8C.com/foo"},
      {"http://example.com//foo", {.scheme = "http", .host = "example.com", .path = "//foo"}, ""},
      {"myscheme://authority<\"hi\">/foo", {.scheme = "myscheme", .host = "authority<\"hi\">", .path = "/foo"}, ""},
      {"magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn",
       {.scheme = "magnet", .raw_query = "xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn"},
       ""},
      {"http://example.org/#!$&%27()*+,;=",
       {.scheme = "http", .host = "example.org", .path = "/", .fragment = "!$&'()*+,;="},
       ""},
      {"*", {.path = "*"}, ""},
      {"", {}, ""},

      // What browsers and servers put on the wire.
      {"https://h/p?q=a b|{}^", {.scheme = "https", .host = "h", .path = "/p", .raw_query = "q=a b|{}^"}, ""},
      {"https://h/caf\xc3\xa9?q=\xc3\xbc",
       {.scheme = "https", .host = "h", .path = "/caf\xc3\xa9", .raw_path = "/caf\xc3\xa9", .raw_query = "q=\xc3\xbc"},
       "https://h/caf%C3%A9?q=\xc3\xbc"},
      {"http://h/a b", {.scheme = "http", .host = "h", .path = "/a b", .raw_path = "/a b"}, "http://h/a%20b"},
      {"http://h/a\"<>`{}", {.scheme = "http", .host = "h", .path = "/a\"<>`{}", .raw_path = "/a\"<>`{}"},
       "http://h/a%22%3C%3E%60%7B%7D"},
      {"http://h/#x y", {.scheme = "http", .host = "h", .path = "/", .fragment = "x y", .raw_fragment = "x y"},
       "http://h/#x%20y"},
      {"http://h/ctl\x80", {.scheme = "http", .host = "h", .path = "/ctl\x80", .raw_path = "/ctl\x80"},
       "http://h/ctl%80"},
      {"HTTP://Example.COM:8080/a%2Fb",
       {.scheme = "http", .host = "Example.COM:8080", .path = "/a/b", .raw_path = "/a%2Fb"},
       "http://Example.COM:8080/a%2Fb"},
      {"http://[::1]:8080/x", {.scheme = "http", .host = "[::1]:8080", .path = "/x"}, ""},
      {"http://[fe80::1%25en0]/", {.scheme = "http", .host = "[fe80::1%en0]", .path = "/"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = Url::parse(c.in);
    ASSERT_OK(got);
    EXPECT_EQ(*got, c.want);
    std::string text = got->string();
    EXPECT_EQ(text, c.text.empty() ? c.in : c.text);
    // The text form is a fixed point: printing what it parses to gives it back.
    auto again = Url::parse(text);
    ASSERT_OK(again);
    EXPECT_EQ(again->string(), text);
  }
}

TEST(Url, ParseErrorsReadLikeThePlatform) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/50%off", R"(parse "https://h/50%off": invalid URL escape "%of")"},
      {"http://h/a%", R"(parse "http://h/a%": invalid URL escape "%")"},
      {"http://h/a%4", R"(parse "http://h/a%4": invalid URL escape "%4")"},
      {"http://h/#a%zz", R"(parse "http://h/#a%zz": invalid URL escape "%zz")"},
      {"http://[::1]:namedport", R"(parse "http://[::1]:namedport": invalid port ":namedport" after host)"},
      {"http://x:namedport", R"(parse "http://x:namedport": invalid port ":namedport" after host)"},
      {"http://[::1]a", R"(parse "http://[::1]a": invalid port "a" after host)"},
      {"http://[::1]:%38%30", R"(parse "http://[::1]:%38%30": invalid port ":%38%30" after host)"},
      {"mysql://x@y(z:123)/foo", R"x(parse "mysql://x@y(z:123)/foo": invalid port ":123)" after host)x"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://a b.com/", R"(parse "http://a b.com/": invalid character " " in host name)"},
      {"http://%41:8080/", R"(parse "http://%41:8080/": invalid URL escape "%41")"},
      {"http://[%10::1]", R"(parse "http://[%10::1]": invalid URL escape "%10")"},
      {"http://[fe80::1%en0]/", R"(parse "http://[fe80::1%en0]/": invalid URL escape "%en")"},
      {"http://[fe80::1%25%0a]/", R"(parse "http://[fe80::1%25%0a]/": invalid URL escape "%0a")"},
      {"http://us^er@h/", R"(parse "http://us^er@h/": net/url: invalid userinfo)"},
      {"http://a:b%zz@h/", R"(parse "http://a:b%zz@h/": invalid URL escape "%zz")"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {" http://foo.com", R"(parse " http://foo.com": first path segment in URL cannot contain colon)"},
      {"1http://foo.com", R"(parse "1http://foo.com": first path segment in URL cannot contain colon)"},
      {"cache_object:foo/bar", R"(parse "cache_object:foo/bar": first path segment in URL cannot contain colon)"},
      {"http://foo.com/?foo\nbar", R"(parse "http://foo.com/?foo\nbar": net/url: invalid control character in URL)"},
      {"http\r://foo.com/", R"(parse "http\r://foo.com/": net/url: invalid control character in URL)"},
      {"http://foo\x7f.com/", R"(parse "http://foo\x7f.com/": net/url: invalid control character in URL)"},
      {"http://h/\xff\xc3\xa9%zz", R"(parse "http://h/\xffé%zz": invalid URL escape "%zz")"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    auto got = Url::parse(in);
    ASSERT_FALSE(got) << got->string();
    EXPECT_THAT(got, HasError(want));
  }
  // Still accepted: a relative path whose colon is past the first segment.
  EXPECT_TRUE(Url::parse("cache_object/:foo/bar"));
  EXPECT_TRUE(Url::parse("ahttp://foo.com"));
}

TEST(Url, ParseRequestURI) {
  for (const char* ok : {"http://foo.com", "http://foo.com/path", "/", "*", "http://[fe80::1%25en0]:8080/",
                         "http://[fe80::1%25%65%6e%301-._~]/", "//not.a.user@%66%6f%6f.com/just/a/path/also"}) {
    EXPECT_TRUE(Url::parseRequestURI(ok)) << ok;
  }
  const std::pair<std::string, std::string> bad[] = {
      {"", R"(parse "": empty url)"},
      {"foo.html", R"(parse "foo.html": invalid URI for request)"},
      {"../dir/", R"(parse "../dir/": invalid URI for request)"},
      {" http://foo.com", R"(parse " http://foo.com": invalid URI for request)"},
      {"http://192.168.0.%31/", R"(parse "http://192.168.0.%31/": invalid URL escape "%31")"},
      {"http://[fe80::%31%25en0]/", R"(parse "http://[fe80::%31%25en0]/": invalid URL escape "%31")"},
  };
  for (const auto& [in, want] : bad) {
    auto got = Url::parseRequestURI(in);
    ASSERT_FALSE(got) << in;
    EXPECT_THAT(got, HasError(want));
  }
  // A request target starting with "//" is a path, never an authority, and a
  // '#' is not a fragment there.
  auto u = Url::parseRequestURI("//not.a.user@not.a.host/just/a/path");
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, (Url{.path = "//not.a.user@not.a.host/just/a/path"}));
  u = Url::parseRequestURI("/a?b#c");
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, (Url{.path = "/a", .raw_query = "b#c"}));
}

TEST(Url, TextFormOfBuiltUrls) {
  const std::pair<Url, std::string> cases[] = {
      {{.scheme = "http", .host = "www.google.com", .path = "search"}, "http://www.google.com/search"},
      {{.path = "this:that"}, "this%3Athat"},
      {{.path = "a:b:c/d:e"}, "a%3Ab%3Ac/d:e"},
      {{.path = "here/this:that"}, "here/this:that"},
      {{.scheme = "http", .host = "www.google.com", .path = "this:that"}, "http://www.google.com/this:that"},
      {{.scheme = "http", .host = "h", .path = "/a b", .raw_path = "/a%2"}, "http://h/a%20b"},       // invalid raw path
      {{.scheme = "http", .host = "h", .path = "/a b", .raw_path = "/a%2Fb"}, "http://h/a%20b"},     // stale raw path
      {{.scheme = "http", .host = "h", .path = "/a/b", .raw_path = "/a%2Fb"}, "http://h/a%2Fb"},
      {{.scheme = "http", .host = "h", .path = "/p?", .raw_query = "x"}, "http://h/p%3F?x"},
      {{.scheme = "http", .user = userPassword("j@ne", "p:w/?"), .host = "h"}, "http://j%40ne:p%3Aw%2F%3F@h"},
      {{.scheme = "http", .host = "h", .fragment = "a#b", .raw_fragment = "a%23b"}, "http://h#a%23b"},
      {{.scheme = "http", .host = "h", .fragment = "it's"}, "http://h#it%27s"},
  };
  for (const auto& [u, want] : cases) EXPECT_EQ(u.string(), want);
}

TEST(Url, RequestURIHostnameAndPort) {
  const std::pair<Url, std::string> uris[] = {
      {{.scheme = "http", .host = "example.com"}, "/"},
      {{.scheme = "http", .host = "example.com", .path = "/a b"}, "/a%20b"},
      {{.scheme = "http", .host = "example.com", .path = "/a b", .raw_query = "q=go+language"}, "/a%20b?q=go+language"},
      {{.scheme = "http", .opaque = "//example.com/a%20b", .host = "example.com"}, "http://example.com/a%20b"},
      {{.scheme = "http", .opaque = "/a%20b", .host = "example.com"}, "/a%20b"},
      {{.scheme = "myschema", .opaque = "opaque", .raw_query = "q=go+language"}, "opaque?q=go+language"},
      {{.scheme = "http", .host = "example.com", .path = "//foo"}, "//foo"},
      {{.scheme = "http", .host = "example.com", .path = "/foo", .force_query = true}, "/foo?"},
  };
  for (const auto& [u, want] : uris) EXPECT_EQ(u.requestURI(), want);

  struct HostCase {
    std::string host, hostname, port;
  };
  const HostCase hosts[] = {
      {"localhost:8080", "localhost", "8080"},
      {"localhost", "localhost", ""},
      {"localhost:", "localhost", ""},
      {"Example.COM:443", "Example.COM", "443"},
      {"[1:2::3]:8080", "1:2::3", "8080"},
      {"[::1]", "::1", ""},
      {"[::1]:", "::1", ""},
      {"[fe80::1%en0]:80", "fe80::1%en0", "80"},
      {"a:b", "a:b", ""},  // a port that is not numeric stays with the host
      {"[::1]:ab", "[::1]:ab", ""},
      {"", "", ""},
  };
  for (const auto& h : hosts) {
    Url u{.scheme = "http", .host = h.host};
    EXPECT_EQ(u.hostname(), h.hostname) << h.host;
    EXPECT_EQ(u.port(), h.port) << h.host;
  }
}

TEST(Url, ResolveReference) {
  struct Case {
    std::string base, ref, want;
  };
  const Case cases[] = {
      // RFC 3986 section 5.4.1, normal examples.
      {"http://a/b/c/d;p?q", "g:h", "g:h"},
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
      {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", "g;x", "http://a/b/c/g;x"},
      {"http://a/b/c/d;p?q", "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "./", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../..", "http://a/"},
      {"http://a/b/c/d;p?q", "../../", "http://a/"},
      {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
      // Section 5.4.2, abnormal examples.
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
      {"http://a/b/c/d;p?q", ".g", "http://a/b/c/.g"},
      {"http://a/b/c/d;p?q", "g..", "http://a/b/c/g.."},
      {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
      {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "g/./h", "http://a/b/c/g/h"},
      {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
      {"http://a/b/c/d;p?q", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"http://a/b/c/d;p?q", "g?y/./x", "http://a/b/c/g?y/./x"},
      {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
      {"http://a/b/c/d;p?q", "g#s/./x", "http://a/b/c/g#s/./x"},
      {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g#s/../x"},
      {"http://a/b/c/d;p?q", "http:g", "http:g"},
      // Absolute references lose their dot segments too.
      {"http://a/b/c/d;p?q", "https://x/a/./b/../c", "https://x/a/c"},
      {"http://foo.com/bar", "http://foo.com//baz", "http://foo.com//baz"},
      {"http://foo.com/", "https://bar.com/?", "https://bar.com/?"},
      {"http://foo.com/bar", "mailto:foo@example.com", "mailto:foo@example.com"},
      {"https://foo.com/bar?a=b", "//bar.com/quux", "https://bar.com/quux"},
      // An empty reference keeps the query and drops the fragment.
      {"http://foo.com/bar?a=b#f", "", "http://foo.com/bar?a=b"},
      {"https://a/b/c/d;p?q#s", "?", "https://a/b/c/d;p?"},
      {"http://foo.com/bar?a=b#f", "/baz", "http://foo.com/baz"},
      {"http://foo.com", ".", "http://foo.com/"},
      {"http://foo.com", "bar", "http://foo.com/bar"},
      {"http://foo.com/bar/baz", "../../../../../quux", "http://foo.com/quux"},
      {"http://foo.com/bar/baz", "quux/./dotdot/../dotdot/../dot/./tail/..", "http://foo.com/bar/quux/dot/"},
      {"http://foo.com/dot/./dotdot/../foo/bar", "../baz", "http://foo.com/dot/baz"},
      {"http://foo.com/bar", "...", "http://foo.com/..."},
      {"http://foo.com/bar", ".#frag", "http://foo.com/#frag"},
      {"http://example.org/", "#!$&%27()*+,;=", "http://example.org/#!$&%27()*+,;="},
      // Escaped slashes stay inside their segment.
      {"http://foo.com/foo%2fbar/", "../baz", "http://foo.com/baz"},
      {"http://foo.com/1/2%2f/3%2f4/5", "../../a/b/c", "http://foo.com/1/a/b/c"},
      {"http://foo.com/1/2/3", "./a%2f../../b/..%2fc", "http://foo.com/1/2/b/..%2fc"},
      {"http://foo.com/1/2%2f/3%2f4/5", "./a%2f../b/../c", "http://foo.com/1/2%2f/3%2f4/a%2f../c"},
      {"http://foo.com/foo%20bar/", "../baz", "http://foo.com/baz"},
      {"http://foo.com/foo%2dbar/", "./baz-quux", "http://foo.com/foo%2dbar/baz-quux"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.ref);
    auto base = Url::parse(c.base);
    ASSERT_TRUE(base);
    auto ref = Url::parse(c.ref);
    ASSERT_TRUE(ref);
    EXPECT_EQ(base->resolveReference(*ref).string(), c.want);
    auto viaParse = base->parseRef(c.ref);
    ASSERT_TRUE(viaParse);
    EXPECT_EQ(viaParse->string(), c.want);
  }

  // The opaque part of a reference wins over everything of the base.
  auto base = Url::parse("http://u@a/b?q#f");
  auto opaque = Url::parse("mailto:x");
  ASSERT_TRUE(base && opaque);
  EXPECT_EQ(base->resolveReference(*opaque), *opaque);

  auto bad = base->parseRef("/50%off");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad, HasError(R"(parse "/50%off": invalid URL escape "%of")"));
}

// The text form of a URL, parsed and resolved ones alike, reads back as the
// same URL.
TEST(Url, TextFormReadsBackAsTheSameURL) {
  struct Case {
    std::string base, ref, text;
  };
  const Case cases[] = {
      // Bytes beyond ASCII in a zone can be written only as they are.
      {"http://[::1%25\xff]/", "", "http://[::1%25\xff]/"},
      {"http://[fe80::1%25en%200\xc3\xa9]:8080/x", "", "http://[fe80::1%25en%200\xc3\xa9]:8080/x"},
      {"http://h\xff/", "", "http://h%FF/"},
      // A path beginning with "//" and no authority to put before it.
      {"/../..///", "", "%2F/"},
      {"/a/b", "..//x", "%2F/x"},
      {"///x", "", "///x"},
      {"http:/a/b", "..//x", "http:////x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.ref);
    auto base = Url::parse(c.base);
    ASSERT_OK(base);
    Url u = *base;
    if (!c.ref.empty() || c.base.starts_with("/")) {
      auto ref = Url::parse(c.ref);
      ASSERT_TRUE(ref);
      u = base->resolveReference(*ref);
    }
    EXPECT_EQ(u.string(), c.text);
    auto back = Url::parse(u.string());
    ASSERT_OK(back);
    EXPECT_TRUE(testing::sameURL(*back, u)) << back->path << " " << back->host;
    EXPECT_EQ(back->string(), c.text);
  }
  // Escapes in a zone that stand for bytes beyond ASCII are refused.
  EXPECT_FALSE(Url::parse("http://[::1%25%FF]/"));

  Url built;
  built.scheme = "http";
  built.omit_host = true;
  built.path = "//x";
  EXPECT_EQ(built.string(), "http:////x");
}

TEST(Url, Query) {
  struct Case {
    std::string query;
    std::vector<Values::Pair> pairs;
    std::string error;  // empty when the query is clean
  };
  const Case cases[] = {
      {"a=1", {{"a", "1"}}, ""},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}, ""},
      {"a=1&a=2&a=banana", {{"a", "1"}, {"a", "2"}, {"a", "banana"}}, ""},
      {"ascii=%3Ckey%3A+0x90%3E", {{"ascii", "<key: 0x90>"}}, ""},
      {"a=%3B", {{"a", ";"}}, ""},
      {"a%3Bb=1", {{"a;b", "1"}}, ""},
      {"=x&y&&z=", {{"", "x"}, {"y", ""}, {"z", ""}}, ""},
      {"q=a b|{}^&u=\xc3\xbc", {{"q", "a b|{}^"}, {"u", "\xc3\xbc"}}, ""},
      {"a=1;b=2", {}, "invalid semicolon separator in query"},
      {"a;b=1", {}, "invalid semicolon separator in query"},
      {"a=1&a=2;a=banana", {{"a", "1"}}, "invalid semicolon separator in query"},
      {"a;b&c=1", {{"c", "1"}}, "invalid semicolon separator in query"},
      {"a=1&b=2;a=3&c=4", {{"a", "1"}, {"c", "4"}}, "invalid semicolon separator in query"},
      {";", {}, "invalid semicolon separator in query"},
      {"a=1&;", {{"a", "1"}}, "invalid semicolon separator in query"},
      {";a=1&b=2", {{"b", "2"}}, "invalid semicolon separator in query"},
      {"a=%zz&b=1&c=%", {{"b", "1"}}, R"(invalid URL escape "%zz")"},
      {"k%=1&b=1", {{"b", "1"}}, R"(invalid URL escape "%")"},
      // A semicolon anywhere is what gets reported, even after a bad escape.
      {"a=%zz&b;c&d=1", {{"d", "1"}}, "invalid semicolon separator in query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::optional<Error> err;
    Values v = parseQueryLenient(c.query, &err);
    EXPECT_EQ(v.pairs(), c.pairs);
    EXPECT_EQ(err ? err->text() : "", c.error);
    auto strict = parseQuery(c.query);
    EXPECT_EQ(strict.has_value(), c.error.empty());
    if (!strict) {
      EXPECT_THAT(strict, HasError(c.error));
    }
  }

  auto u = Url::parse("https://h/p?b=2&a=1&b=3&flag&bad=%zz");
  ASSERT_TRUE(u);
  Values q = u->query();
  EXPECT_EQ(q.get("b"), "2");
  EXPECT_EQ(q.all("b"), (std::vector<std::string>{"2", "3"}));
  EXPECT_TRUE(q.has("flag"));
  EXPECT_EQ(q.get("flag"), "");
  EXPECT_FALSE(q.has("bad"));
  EXPECT_FALSE(q.has("c"));
  EXPECT_EQ(q.keys(), (std::vector<std::string>{"b", "a", "flag"}));
  EXPECT_EQ(q.encode(), "a=1&b=2&b=3&flag=");
}

TEST(Url, ValuesEditAndEncode) {
  Values v;
  v.add("q", "puppies");
  v.add("oe", "utf8");
  EXPECT_EQ(v.encode(), "oe=utf8&q=puppies");

  Values w;
  for (const char* s : {"dogs", "&", "7"}) w.add("q", s);
  w.add("Z", "caps sort first");
  w.add("\xc3\xa9", "after ASCII");
  EXPECT_EQ(w.encode(), "Z=caps+sort+first&q=dogs&q=%26&q=7&%C3%A9=after+ASCII");

  // set keeps the position of the first value and drops the others.
  w.set("q", "one");
  EXPECT_EQ(w.pairs(), (std::vector<Values::Pair>{{"q", "one"}, {"Z", "caps sort first"}, {"\xc3\xa9", "after ASCII"}}));
  w.set("new", "x");
  EXPECT_EQ(w.pairs().back(), (Values::Pair{"new", "x"}));
  w.del("Z");
  w.del("absent");
  EXPECT_EQ(w.keys(), (std::vector<std::string>{"q", "\xc3\xa9", "new"}));
  EXPECT_EQ(Values{}.encode(), "");
}

TEST(Url, EscapeAndUnescape) {
  const std::string tricky = " ?&=#+%!<>#\"{}|\\^[]`\xe2\x98\xba\t:/@$'()*,;";
  EXPECT_EQ(queryEscape(tricky),
            "+%3F%26%3D%23%2B%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09%3A%2F%40%24%27%28%29%2A%2C%3B");
  EXPECT_EQ(pathEscape(tricky),
            "%20%3F&=%23+%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09:%2F@$%27%28%29%2A%2C%3B");
  for (const std::string& s : {tricky, std::string("a+b c%"), std::string("\x00\xff", 2)}) {
    EXPECT_THAT(queryUnescape(queryEscape(s)), IsOkAnd(s));
    EXPECT_THAT(pathUnescape(pathEscape(s)), IsOkAnd(s));
  }
  EXPECT_EQ(queryEscape("one two"), "one+two");
  EXPECT_EQ(pathEscape("one two"), "one%20two");
  EXPECT_EQ(pathEscape("a/b"), "a%2Fb");

  struct Case {
    std::string in, query, path, error;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"1%41%42%43", "1ABC", "1ABC", ""},
      {"%4a%6F", "Jo", "Jo", ""},
      {"a+b", "a b", "a+b", ""},
      {"a%20b", "a b", "a b", ""},
      {"%", "", "", R"(invalid URL escape "%")"},
      {"%a", "", "", R"(invalid URL escape "%a")"},
      {"123%45%6", "", "", R"(invalid URL escape "%6")"},
      {"%zzzzz", "", "", R"(invalid URL escape "%zz")"},
      {"%\xc3\xa9", "", "", "invalid URL escape \"%\xc3\xa9\""},
      {"%\xe2\x98\xba", "", "", R"(invalid URL escape "%\xe2\x98")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto q = queryUnescape(c.in);
    auto p = pathUnescape(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(q && p);
      EXPECT_EQ(*q, c.query);
      EXPECT_EQ(*p, c.path);
    } else {
      ASSERT_FALSE(q);
      ASSERT_FALSE(p);
      EXPECT_THAT(q, HasError(c.error));
      EXPECT_THAT(p, HasError(c.error));
    }
  }

  EXPECT_EQ(userPassword("j@ne", "p@ss:word").string(), "j%40ne:p%40ss%3Aword");
  EXPECT_EQ(user("a:b").string(), "a%3Ab");
  EXPECT_EQ(userPassword("a", "").string(), "a:");
}

TEST(Url, SplitAndJoinHostPort) {
  struct Ok {
    std::string in, host, port;
  };
  const Ok oks[] = {
      {"localhost:http", "localhost", "http"},
      {"localhost:80", "localhost", "80"},
      {"[::1]:80", "::1", "80"},
      {"[fe80::1%lo0]:80", "fe80::1%lo0", "80"},
      {"[localhost%lo0]:80", "localhost%lo0", "80"},
      {"localhost%lo0:80", "localhost%lo0", "80"},
      {":80", "", "80"},
      {"h:", "h", ""},
      {"[::1]:", "::1", ""},
  };
  for (const auto& c : oks) {
    auto got = splitHostPort(c.in);
    ASSERT_OK(got) << c.in;
    EXPECT_EQ(got->host, c.host) << c.in;
    EXPECT_EQ(got->port, c.port) << c.in;
  }
  const std::pair<std::string, std::string> bad[] = {
      {"", "missing port in address"},
      {"golang.org", "address golang.org: missing port in address"},
      {"127.0.0.1", "address 127.0.0.1: missing port in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"[fe80::1%lo0]", "address [fe80::1%lo0]: missing port in address"},
      {"::1", "address ::1: too many colons in address"},
      {"fe80::1%lo0:80", "address fe80::1%lo0:80: too many colons in address"},
      {"[foo:bar]baz", "address [foo:bar]baz: missing port in address"},
      {"[foo]bar:baz", "address [foo]bar:baz: missing port in address"},
      {"[foo]:[bar]:baz", "address [foo]:[bar]:baz: too many colons in address"},
      {"[foo:bar", "address [foo:bar: missing ']' in address"},
      {"[foo]:[bar]baz", "address [foo]:[bar]baz: unexpected '[' in address"},
      {"foo[bar]:baz", "address foo[bar]:baz: unexpected '[' in address"},
      {"foo]bar:baz", "address foo]bar:baz: unexpected ']' in address"},
  };
  for (const auto& [in, want] : bad) {
    auto got = splitHostPort(in);
    ASSERT_FALSE(got) << in;
    EXPECT_THAT(got, HasError(want));
  }
  EXPECT_EQ(joinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(joinHostPort("fe80::1%lo0", "443"), "[fe80::1%lo0]:443");
  EXPECT_EQ(joinHostPort("example.com", "8080"), "example.com:8080");
  EXPECT_EQ(joinHostPort("h", ""), "h:");
}

}  // namespace
}  // namespace pelwin::base
