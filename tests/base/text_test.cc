// Golden tables for the small text helpers: quoting, durations, integers,
// header names and UTF-8 validity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/duration.h"
#include "base/header.h"
#include "base/ints.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "support/result.h"

namespace pelwin::base {
namespace text_test {

using namespace std::chrono_literals;

TEST(Quote, GoldenTable) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\""},  // printable kept
      {"\xc2\xa0", R"("\u00a0")"},        // no-break space is not printable
      {"\xc2\xad", R"("\u00ad")"},        // soft hyphen (format)
      {"\xe2\x80\xa8", R"("\u2028")"},    // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},    // byte-order mark
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji kept
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},           // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate is invalid
      {"\xc0\xaf", R"("\xc0\xaf")"},     // overlong
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
  EXPECT_EQ(quoteList(std::vector<std::string>{"a", "b c"}), R"(["a" "b c"])");
  EXPECT_EQ(quoteList(std::vector<std::string>{}), "[]");
}

TEST(Duration, GoldenTable) {
  struct Case {
    Duration d;
    std::string exact, ms;
  };
  const std::vector<Case> cases = {
      {0ns, "0s", "0s"},
      {1ns, "1ns", "0s"},
      {1100ns, "1.1\xc2\xb5s", "0s"},
      {2200us, "2.2ms", "2ms"},
      {499'999ns, "499.999\xc2\xb5s", "0s"},
      {500'000ns, "500\xc2\xb5s", "1ms"},  // halves away from zero
      {850ms, "850ms", "850ms"},
      {999'600us, "999.6ms", "1s"},
      {1s, "1s", "1s"},
      {3250ms, "3.25s", "3.25s"},
      {4'000'400'000ns, "4.0004s", "4s"},
      {62500ms, "1m2.5s", "1m2.5s"},
      {2min, "2m0s", "2m0s"},
      {1h, "1h0m0s", "1h0m0s"},
      {-1500ms, "-1.5s", "-1.5s"},
      {-500us, "-500\xc2\xb5s", "-1ms"},
      {Duration(INT64_MAX), "2562047h47m16.854775807s", "2562047h47m16.854775807s"},
      {Duration(INT64_MIN), "-2562047h47m16.854775808s", "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(c.d), c.exact) << c.d.count();
    EXPECT_EQ(formatDurationMs(c.d), c.ms) << c.d.count();
  }
}

TEST(Ints, ParseGoldenTable) {
  struct Case {
    std::string in;
    bool ok;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {"0", true, 0},      {"8080", true, 8080},   {"+5", true, 5},       {"-5", true, -5},
      {"007", true, 7},    {"", false, 0},         {"+", false, 0},       {"-", false, 0},
      {" 1", false, 0},    {"1 ", false, 0},       {"1e3", false, 0},     {"12a", false, 0},
      {"0x10", false, 0},  {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},   {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},          {"99999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    auto r = atoi(c.in);
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
  EXPECT_THAT(atoi("abc"), HasError(R"(strconv.Atoi: parsing "abc": invalid syntax)"));
  EXPECT_THAT(parseInt("9223372036854775808"),
              HasError(R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"));
  EXPECT_THAT(parseInt("127", 8), IsOkAnd(127));
  EXPECT_FALSE(parseInt("128", 8));
  EXPECT_THAT(parseInt("-128", 8), IsOkAnd(-128));
  EXPECT_THAT(parseUint("18446744073709551615"), IsOkAnd(UINT64_MAX));
  EXPECT_FALSE(parseUint("18446744073709551616"));
  EXPECT_FALSE(parseUint("+1"));
}

TEST(Header, CanonicalNames) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"content-type", "Content-Type"}, {"WWW-AUTHENTICATE", "Www-Authenticate"},
      {"content-md5", "Content-Md5"},   {"x_y", "X_y"},
      {"securitycontext", "Securitycontext"}, {":authority", ":authority"},
      {"foo bar", "foo bar"},           {"x-Ä", "x-Ä"},
      {"-x", "-X"},                     {"a--b", "A--B"},
      {"", ""},                         {"X-Pelwin-Action", "X-Pelwin-Action"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalHeaderKey(c.in), c.want) << c.in;
}

TEST(Header, OrderedMultimap) {
  Header h;
  h.add("set-cookie", "a=1");
  h.add("Content-Type", "text/html");
  h.add("SET-COOKIE", "b=2");
  h.add(":authority", "x");
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h.fields()[0].name, "Set-Cookie");
  EXPECT_EQ(h.fields()[0].values, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(h.get("set-Cookie"), "a=1");
  EXPECT_EQ(h.get(":AUTHORITY"), "");  // non-token names match only as written
  EXPECT_EQ(h.get(":authority"), "x");
  EXPECT_EQ(h.get("missing"), "");
  EXPECT_TRUE(h.values("missing").empty());
  h.add("Accept", "a, b");  // never split at commas
  EXPECT_EQ(h.values("accept").size(), 1u);
  h.set("set-cookie", "c=3");
  EXPECT_EQ(h.values("Set-Cookie").size(), 1u);
  EXPECT_EQ(h.fields()[0].name, "Set-Cookie");  // set keeps the position
  h.del("CONTENT-TYPE");
  EXPECT_FALSE(h.has("content-type"));
  EXPECT_EQ(h.size(), 3u);
  h.add("Empty", "");
  EXPECT_TRUE(h.has("empty"));
  EXPECT_EQ(h.get("empty"), "");
  std::vector<std::string> sorted;
  for (const Header::Field* f : h.sortedFields()) sorted.push_back(f->name);
  EXPECT_EQ(sorted, (std::vector<std::string>{":authority", "Accept", "Empty", "Set-Cookie"}));
  for (std::string_view t : {"GET", "M-SEARCH", "x!#$%&'*+.^_`|~"}) EXPECT_TRUE(isToken(t)) << t;
  for (std::string_view t : {"", "GE T", "G\xc3\x89T", "a:b", "a\"b"}) EXPECT_FALSE(isToken(t)) << t;
}

// Headers read from files can have any number of fields; lookups must find
// the same fields however many there are, also after deletions move them.
TEST(Header, ManyFieldsLookLikeFew) {
  Header h;
  for (int i = 0; i < 200; ++i) h.add("x-h" + std::to_string(i), "v" + std::to_string(i));
  h.add("foo bar", "spaced");
  h.add("X-H7", "again");
  h.set("x-H9", "only");
  ASSERT_EQ(h.size(), 201u);
  EXPECT_EQ(h.fields()[7].name, "X-H7");
  EXPECT_EQ(h.fields()[7].values, (std::vector<std::string>{"v7", "again"}));
  EXPECT_EQ(h.get("X-H9"), "only");
  EXPECT_EQ(h.get("FOO BAR"), "");  // non-token names match only as written
  EXPECT_EQ(h.get("foo bar"), "spaced");

  h.del("X-h0");
  h.del("x-h100");
  EXPECT_FALSE(h.has("x-h0"));
  EXPECT_EQ(h.get("x-h199"), "v199");
  EXPECT_EQ(h.get("x-h101"), "v101");
  h.add("x-h101", "second");
  EXPECT_EQ(h.values("X-H101").size(), 2u);
  h.add("x-h0", "back");
  EXPECT_EQ(h.fields().back().name, "X-H0");

  // Equal fields are equal headers, whatever led to them.
  Header small;
  for (int i = 0; i < 3; ++i) small.add("A" + std::to_string(i), "v");
  Header shrunk;
  for (int i = 0; i < 100; ++i) shrunk.add("A" + std::to_string(i), "v");
  for (int i = 3; i < 100; ++i) shrunk.del("a" + std::to_string(i));
  EXPECT_EQ(shrunk, small);
  shrunk.add("a1", "w");
  EXPECT_EQ(shrunk.values("A1").size(), 2u);
}

// A header of many fields (a crafted HAR entry) is looked up through an
// index; it must answer exactly as the plain list does, through additions,
// replacements, deletions and copies.
TEST(Header, ManyFieldsAnswerAsFewDo) {
  Header h;
  for (int i = 0; i < 100; ++i) h.add("x-field-" + std::to_string(i), "v" + std::to_string(i));
  h.add("X-FIELD-7", "again");
  h.add(":authority", "x");
  h.add("foo bar", "y");
  ASSERT_EQ(h.size(), 102u);
  EXPECT_EQ(h.fields()[7].name, "X-Field-7");
  EXPECT_EQ(h.fields()[7].values, (std::vector<std::string>{"v7", "again"}));
  EXPECT_EQ(h.get("x-field-99"), "v99");
  EXPECT_EQ(h.get(":authority"), "x");
  EXPECT_EQ(h.get(":AUTHORITY"), "");
  EXPECT_EQ(h.get("foo bar"), "y");
  EXPECT_FALSE(h.has("x-field-100"));

  h.del("X-Field-0");
  h.del("x-field-50");
  ASSERT_EQ(h.size(), 100u);
  EXPECT_FALSE(h.has("x-field-0"));
  EXPECT_EQ(h.fields()[0].name, "X-Field-1");
  EXPECT_EQ(h.get("x-field-51"), "v51");  // positions after a deletion still right
  h.set("x-field-51", "new");
  h.add("x-field-0", "back");
  EXPECT_EQ(h.values("X-Field-51").size(), 1u);
  EXPECT_EQ(h.get("x-field-51"), "new");
  EXPECT_EQ(h.fields().back().name, "X-Field-0");

  Header copy = h;
  copy.add("x-field-99", "more");
  EXPECT_EQ(copy.values("x-field-99").size(), 2u);
  EXPECT_EQ(h.values("x-field-99").size(), 1u);

  // Equality is about the fields alone, however the header was filled.
  Header rebuilt;
  for (const Header::Field& f : h.fields()) {
    for (const std::string& v : f.values) rebuilt.add(f.name, v);
  }
  EXPECT_EQ(rebuilt, h);
  for (int i = 1; i < 100; ++i) h.del("x-field-" + std::to_string(i));
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h.get("x-field-0"), "back");
  EXPECT_EQ(h.get(":authority"), "x");
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(utf8::valid(""));
  EXPECT_TRUE(utf8::valid("plain ascii that is longer than eight bytes"));
  EXPECT_TRUE(utf8::valid("\xe2\x80\x94\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"));
  for (std::string bad : {"\x80", "\xc0\x80", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xf5\x80\x80\x80", "abcdefgh\xff", "\xe2\x80"}) {
    EXPECT_FALSE(utf8::valid(bad)) << quote(bad);
  }
  EXPECT_EQ(utf8::coerce("a\xffz\xe2\x80"), "a\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Utf8, CountsAndOffsetsByCodePoint) {
  struct Case {
    std::string s;
    size_t count;
    size_t offsetOf2;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"abc", 3, 2},
      {"\xc3\xa9t\xc3\xa9", 3, 3},              // é t é
      {"\xe6\x97\xa5\xf0\x9f\x98\x80x", 3, 7},  // wide and astral characters count once
      {"\xff\xe2\x80z", 4, 2},                  // every invalid byte counts alone
      {"a", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::runeCount(c.s), c.count) << quote(c.s);
    EXPECT_EQ(utf8::runeOffset(c.s, 2), c.offsetOf2) << quote(c.s);
  }
}

}  // namespace
}  // namespace pelwin::base

#include "base/strings.h"

namespace pelwin::base {
namespace text_test {

TEST(Strings, CaseAndSpace) {
  EXPECT_EQ(toLower("WebSocket"), "websocket");
  EXPECT_EQ(toLower("\xc3\x84rger \xe2\x84\xaa"), "\xc3\xa4rger k");  // Ä, Kelvin sign
  EXPECT_EQ(toLower("A\xff"), "a\xef\xbf\xbd");                     // invalid byte becomes U+FFFD
  EXPECT_EQ(toUpper("stra\xc3\x9f" "e"), "STRA\xc3\x9f" "E");        // ß has no simple upper case
  EXPECT_TRUE(equalFold("Example.ORG", "example.org"));
  EXPECT_TRUE(equalFold("\xe2\x84\xaa", "k"));        // Kelvin sign folds to k
  EXPECT_TRUE(equalFold("\xc5\xbf", "S"));            // long s folds to s
  EXPECT_FALSE(equalFold("example.org", "example.org:8443"));
  EXPECT_FALSE(equalFold("a", "b"));
  EXPECT_EQ(trimSpace(" \t\xc2\xa0 x y \xe3\x80\x80\n"), "x y");
  EXPECT_EQ(trimSpace("\xc2"), "\xc2");
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(trim("\"60\"", "\""), "60");
  using V = std::vector<std::string_view>;
  EXPECT_EQ(fields("  a \t b\xc2\xa0" "c\n"), (V{"a", "b", "c"}));
  EXPECT_EQ(fields(" \xe3\x80\x80 "), V{});
  EXPECT_EQ(fields("x\xffy z"), (V{"x\xffy", "z"}));  // an invalid byte is no space
    EXPECT_EQ(fields("  a\tbc \n\xc2\xa0" "d\xe3\x80\x80"), (V{"a", "bc", "d"}));
  EXPECT_EQ(fields("\xff x\xc2"), (V{"\xff", "x\xc2"}));  // invalid bytes belong to words
  EXPECT_EQ(fields(" \t "), V{});
}

}  // namespace
}  // namespace pelwin::base
