#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/result.h"

namespace pelwin::base::json {
namespace json_test {

// --- checkValid ------------------------------------------------------------

struct SyntaxCase {
  std::string in;
  std::string text;
  int64_t offset;
};

TEST(JsonCheckValid, ErrorTextsAndOffsets) {
  const SyntaxCase cases[] = {
      {"", "unexpected end of JSON input", 0},
      {"   ", "unexpected end of JSON input", 3},
      {"{", "unexpected end of JSON input", 1},
      {R"({"a")", "unexpected end of JSON input", 4},
      {R"({"a":)", "unexpected end of JSON input", 5},
      {"[1,2", "unexpected end of JSON input", 4},
      {"[1,\n2\n", "unexpected end of JSON input", 6},
      {R"("abc)", "unexpected end of JSON input", 4},
      {"x", "invalid character 'x' looking for beginning of value", 1},
      {R"({"a" 1})", "invalid character '1' after object key", 6},
      {R"({"a":1 "b":2})", R"(invalid character '"' after object key:value pair)", 8},
      {"[1 2]", "invalid character '2' after array element", 4},
      {"[1}", "invalid character '}' after array element", 3},
      {R"({"a":1])", "invalid character ']' after object key:value pair", 7},
      {"{1:2}", "invalid character '1' looking for beginning of object key string", 2},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string", 8},
      {"[1,]", "invalid character ']' looking for beginning of value", 4},
      {"[,1]", "invalid character ',' looking for beginning of value", 2},
      {"\"a\tb\"", R"(invalid character '\t' in string literal)", 3},
      {"\"a\nb\"", R"(invalid character '\n' in string literal)", 3},
      {R"("\x")", "invalid character 'x' in string escape code", 3},
      {R"("\')", R"(invalid character '\'' in string escape code)", 3},
      {R"("\)", "invalid character ' ' in string escape code", 2},
      {R"("\u12G4")", R"(invalid character 'G' in \u hexadecimal character escape)", 6},
      {R"("\u12)", R"(invalid character ' ' in \u hexadecimal character escape)", 5},
      {"-", "invalid character ' ' in numeric literal", 1},
      {"-a", "invalid character 'a' in numeric literal", 2},
      {"[-]", "invalid character ']' in numeric literal", 3},
      {"1.", "invalid character ' ' after decimal point in numeric literal", 2},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal", 3},
      {"1e", "invalid character ' ' in exponent of numeric literal", 2},
      {"1e+x", "invalid character 'x' in exponent of numeric literal", 4},
      {"[1e]", "invalid character ']' in exponent of numeric literal", 4},
      {"01", "invalid character '1' after top-level value", 2},
      {"[01]", "invalid character '1' after array element", 3},
      {"tru", "invalid character ' ' in literal true (expecting 'e')", 3},
      {"trux", "invalid character 'x' in literal true (expecting 'e')", 4},
      {"t", "invalid character ' ' in literal true (expecting 'r')", 1},
      {"fals", "invalid character ' ' in literal false (expecting 'e')", 4},
      {"fAlse", "invalid character 'A' in literal false (expecting 'a')", 2},
      {"nulL", "invalid character 'L' in literal null (expecting 'l')", 4},
      {"[nul]", "invalid character ']' in literal null (expecting 'l')", 5},
      {"{} x", "invalid character 'x' after top-level value", 4},
      {"[]]", "invalid character ']' after top-level value", 3},
      {R"({"a":1}})", "invalid character '}' after top-level value", 8},
      {"1 2", "invalid character '2' after top-level value", 3},
      // The offending byte is quoted as Go's quoteChar does: as a Latin-1
      // code point through strconv.Quote.
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value", 1},
      {"'a'", R"(invalid character '\'' looking for beginning of value)", 1},
      {"\\", R"(invalid character '\\' looking for beginning of value)", 1},
      {"\x01", R"(invalid character '\x01' looking for beginning of value)", 1},
      {"\x7F", R"(invalid character '\x7f' looking for beginning of value)", 1},
      {"\x80", R"(invalid character '\u0080' looking for beginning of value)", 1},
      {"\xA0", R"(invalid character '\u00a0' looking for beginning of value)", 1},
      {"\xAD", R"(invalid character '\u00ad' looking for beginning of value)", 1},
      {"\xFF", "invalid character '\xC3\xBF' looking for beginning of value", 1},
      {"\v", R"(invalid character '\v' looking for beginning of value)", 1},
  };
  for (const auto& c : cases) {
    auto r = checkValid(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_TRUE(r.error().syntax) << c.in;
    EXPECT_EQ(r.error().text, c.text) << c.in;
    EXPECT_EQ(r.error().offset, c.offset) << c.in;
  }
}

TEST(JsonCheckValid, AcceptsWhatGoAccepts) {
  const std::string cases[] = {
      "0",
      "-0",
      "1E5",
      "-12.5e-3",
      R"("")",
      "[]",
      " {} ",
      "\t\r\n null \n",
      R"({"a": [1, -2.5e+3, true, false, null, {"b": {}}], "c": "x\u00e9\ud800\/"})",
      // Invalid UTF-8, DEL and a lone surrogate inside strings pass.
      "\"\xFF\xFE\x7F\"",
      R"(["\udc00", "\ud800\ud800"])",
  };
  for (const auto& c : cases) EXPECT_TRUE(checkValid(c)) << c;
}

TEST(JsonCheckValid, DepthLimit) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(checkValid(nested(kMaxDepth)));
  auto r = checkValid(nested(kMaxDepth + 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "invalid character '[' exceeded max depth");
  EXPECT_EQ(r.error().offset, kMaxDepth + 1);

  std::string objects;
  for (int i = 0; i < kMaxDepth + 1; ++i) objects += R"({"a":)";
  r = checkValid(objects);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "invalid character '{' exceeded max depth");
  EXPECT_EQ(r.error().offset, 5 * kMaxDepth + 1);

  // Far deeper input must not exhaust the stack.
  r = checkValid(std::string(1'000'000, '['));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().offset, kMaxDepth + 1);
}

TEST(JsonCheckDecode, NumberBeyondFloat64IsNotASyntaxError) {
  auto r = checkDecode("1e400");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().syntax);
  EXPECT_EQ(r.error().text, "json: the number 1e400 is out of range");

  r = checkDecode(R"({"a": [1, -1E+999, 1e999]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "json: the number -1E+999 is out of range");

  r = checkDecode("1" + std::string(400, '0'));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().syntax);

  // Underflow rounds to zero without complaint; the largest double is fine.
  EXPECT_TRUE(checkDecode("[1e-400, 1.7976931348623157e308, 123456789012345678901234567890]"));
  EXPECT_TRUE(checkValid("1e400"));

  // A syntax error anywhere wins over the number before it.
  r = checkDecode("[1e400, ");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().syntax);
  EXPECT_EQ(r.error().text, "unexpected end of JSON input");
}

// --- Writer ------------------------------------------------------------------

std::string jsonText(std::string_view s, bool html = true) {
  std::string out;
  appendString(out, s, html);
  return out;
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string html;
    std::string plain;
  };
  const Case cases[] = {
      {"a\"b\\c/", R"("a\"b\\c/")", R"("a\"b\\c/")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {std::string("\b\f\x01\x1f\0", 5), R"("\u0008\u000c\u0001\u001f\u0000")",
       R"("\u0008\u000c\u0001\u001f\u0000")"},
      {"<a href=x&y>", R"("\u003ca href=x\u0026y\u003e")", R"("<a href=x&y>")"},
      {"\x7F", "\"\x7F\"", "\"\x7F\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")", R"("\u2028|\u2029")"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\xFF", R"("\ufffd")", R"("\ufffd")"},
      {"a\xE2\x82", R"("a\ufffd\ufffd")", R"("a\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},
      {"\xC0\xAF.", R"("\ufffd\ufffd.")", R"("\ufffd\ufffd.")"},
      // Long enough for the block path, with the escape at every position.
      {"0123456789abcdef<0123456789abcde\"", R"("0123456789abcdef\u003c0123456789abcde\"")",
       R"("0123456789abcdef<0123456789abcde\"")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonText(c.in), c.html) << c.in;
    EXPECT_EQ(jsonText(c.in, false), c.plain) << c.in;
    // The writer's own path for short texts, as a key and as a value.
    for (bool html : {true, false}) {
      std::string out;
      Writer w(out, {.escapeHTML = html});
      w.beginObject().member(c.in, c.in).endObject();
      ASSERT_TRUE(w.finish());
      const std::string& q = html ? c.html : c.plain;
      EXPECT_EQ(out, "{" + q + ":" + q + "}") << c.in;
    }
  }
}

TEST(JsonWriter, ShortTextsTakeTheSameEscapesAtEveryPosition) {
  // Short keys and values are tested for escapes a word at a time; a byte
  // that needs one must be found at any place in any length.
  const std::string odd[] = {"\"", "\\", "<", ">", "&", "\x1f", std::string(1, '\0'), "\x7f", "\x80", "\xC3\xA9",
                             " ", "~"};
  for (size_t len = 1; len <= 34; ++len) {
    for (size_t at = 0; at < len; ++at) {
      for (const std::string& b : odd) {
        std::string in(len, 'x');
        in.replace(at, 1, b);
        for (bool html : {true, false}) {
          std::string out;
          Writer w(out, {.escapeHTML = html});
          w.beginObject().member(in, in).endObject();
          ASSERT_TRUE(w.finish());
          const std::string q = jsonText(in, html);
          ASSERT_EQ(out, "{" + q + ":" + q + "}") << len << " " << at << " " << html;
        }
      }
    }
  }
}

TEST(JsonWriter, LongStringsEscapeLikeShortOnes) {
  // Texts are escaped in pieces; a piece boundary inside a UTF-8 sequence
  // must not turn it into replacement characters.
  std::string in, want = "\"";
  for (int i = 0; i < 70000; ++i) {
    in += "\xE2\x82\xAC<";  // 4 bytes: the boundaries fall everywhere
    want += "\xE2\x82\xAC\\u003c";
  }
  in += "\xF0\x9F";
  want += "\\ufffd\\ufffd\"";
  EXPECT_EQ(jsonText(in), want);
}

TEST(JsonWriter, NumberForms) {
  const std::pair<double, std::string> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {12, "12"},
      {-1, "-1"},
      {12.5, "12.5"},
      {0.000249, "0.000249"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {1152921504606846976.0, "1152921504606847000"},
      {1e21, "1e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {12.9, "12.9"},
      {9007199254740993.0, "9007199254740992"},
      {9007199254740991.0, "9007199254740991"},
      {-4503599627370497.0, "-4503599627370497"},
      {1e15, "1000000000000000"},
      {-1e300, "-1e+300"},
  };
  for (const auto& [f, want] : cases) {
    std::string out;
    ASSERT_TRUE(appendNumber(out, f));
    EXPECT_EQ(out, want) << want;
  }
}

TEST(JsonWriter, NonFiniteNumbersFail) {
  const std::pair<double, std::string> cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& [f, text] : cases) {
    std::string out;
    Writer w(out);
    w.beginArray().number(1).number(f).number(2).endArray();
    auto r = w.finish();
    ASSERT_FALSE(r);
    EXPECT_THAT(r, HasError(text));
  }
}

TEST(JsonWriter, SettingsLayout) {
  std::string out;
  Writer w(out, {.indent = "  "});
  w.beginObject()
      .member("slowThresholdMs", int64_t{3000})
      .member("proxyPort", 8080)
      .key("passthrough")
      .beginArray()
      .endArray()
      .member("theme", "system")
      .member("redactExports", true)
      .member("removeCaOnExit", false)
      .endObject()
      .lineFeed();
  ASSERT_TRUE(w.finish());
  EXPECT_EQ(out,
            "{\n"
            "  \"slowThresholdMs\": 3000,\n"
            "  \"proxyPort\": 8080,\n"
            "  \"passthrough\": [],\n"
            "  \"theme\": \"system\",\n"
            "  \"redactExports\": true,\n"
            "  \"removeCaOnExit\": false\n"
            "}\n");
}

void writeSample(Writer& w) {
  w.beginObject();
  w.key("log").beginObject();
  w.member("version", "1.2");
  w.key("pages").beginArray().endArray();
  w.key("entries").beginArray();
  w.beginObject().member("time", 12.5).key("cache").beginObject().endObject();
  w.key("headers").beginArray();
  w.beginObject().member("name", "A").member("value", "<b>").endObject();
  w.endArray();
  w.key("n").null();
  w.endObject();
  w.beginArray().integer(-1).unsignedInteger(18446744073709551615u).endArray();
  w.endArray();
  w.endObject();
  w.endObject().lineFeed();
}

TEST(JsonWriter, IndentedLayout) {
  std::string out;
  Writer w(out, {.indent = " "});
  writeSample(w);
  ASSERT_TRUE(w.finish());
  EXPECT_EQ(out,
            "{\n"
            " \"log\": {\n"
            "  \"version\": \"1.2\",\n"
            "  \"pages\": [],\n"
            "  \"entries\": [\n"
            "   {\n"
            "    \"time\": 12.5,\n"
            "    \"cache\": {},\n"
            "    \"headers\": [\n"
            "     {\n"
            "      \"name\": \"A\",\n"
            "      \"value\": \"\\u003cb\\u003e\"\n"
            "     }\n"
            "    ],\n"
            "    \"n\": null\n"
            "   },\n"
            "   [\n"
            "    -1,\n"
            "    18446744073709551615\n"
            "   ]\n"
            "  ]\n"
            " }\n"
            "}\n");
}

TEST(JsonWriter, CompactAndPrefixed) {
  std::string compact;
  Writer c(compact, {.escapeHTML = false});
  writeSample(c);
  ASSERT_TRUE(c.finish());
  EXPECT_EQ(compact,
            R"({"log":{"version":"1.2","pages":[],"entries":[{"time":12.5,"cache":{},)"
            R"("headers":[{"name":"A","value":"<b>"}],"n":null},[-1,18446744073709551615]]}})"
            "\n");

  // A prefix starts every line but the first, as MarshalIndent does.
  std::string out;
  Writer w(out, {.prefix = "> ", .indent = "\t"});
  w.beginObject().key("a").beginArray().integer(1).beginObject().endObject().endArray().endObject();
  ASSERT_TRUE(w.finish());
  EXPECT_EQ(out, "{\n> \t\"a\": [\n> \t\t1,\n> \t\t{}\n> \t]\n> }");
}

TEST(JsonWriter, SinkGetsBoundedChunks) {
  std::string want;
  Writer ws(want, {.indent = " "});
  std::string big(1 << 20, 'x');
  auto fill = [&](Writer& w) {
    w.beginArray();
    for (int i = 0; i < 3; ++i) w.string(big).number(i + 0.5);
    w.endArray().lineFeed();
  };
  fill(ws);
  ASSERT_TRUE(ws.finish());

  std::string got;
  size_t calls = 0, largest = 0;
  Writer w(
      [&](std::string_view chunk) -> Result<void> {
        ++calls;
        largest = std::max(largest, chunk.size());
        got.append(chunk);
        return {};
      },
      {.indent = " "}, 100'000);
  fill(w);
  ASSERT_TRUE(w.finish());
  EXPECT_EQ(got, want);
  EXPECT_GT(calls, 20u);
  EXPECT_LT(largest, 100'000u + 6 * 65536u + 64);

  // A failing sink stops the writer and its failure comes back.
  int failing = 0;
  Writer f(
      [&](std::string_view) -> Result<void> {
        ++failing;
        return fail("disk full");
      },
      {}, 1000);
  fill(f);
  auto r = f.finish();
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("disk full"));
  EXPECT_EQ(failing, 1);
}

// --- Reader ------------------------------------------------------------------

struct Inner {
  int64_t n = 0;
  std::string s;
  bool operator==(const Inner&) const = default;
};

struct Rec {
  std::string name;
  std::string kind;
  int64_t count = 7;
  double ratio = 0;
  bool on = false;
  std::vector<std::string> tags;
  Inner inner;
  std::vector<Inner> items;
  std::optional<Inner> ext;
  int32_t small = 0;
  uint8_t byte = 0;
  int64_t status = 0;
};

void readInner(Reader& r, Inner& in) { r.record({{"n", in.n}, {"s", in.s}}); }

Result<Rec> decode(std::string_view doc) {
  Rec rec;
  Reader r(doc);
  r.record({
      {"name", rec.name},
      {"kind", rec.kind},
      {"count", rec.count},
      {"ratio", rec.ratio},
      {"on", rec.on},
      {"tags", rec.tags},
      {"inner", [&] { readInner(r, rec.inner); }},
      {"items", [&] { r.slice(rec.items, [&](Inner& e) { readInner(r, e); }); }},
      {"ext", [&] { r.pointer(rec.ext, [&](Inner& e) { readInner(r, e); }); }},
      {"small", rec.small},
      {"byte", rec.byte},
      {"status", rec.status},
  });
  if (auto f = r.finish(); !f) return base::fail(f.error());
  return rec;
}

TEST(JsonReader, KeysMatchWithoutCaseLastWins) {
  auto r = decode(R"({"NAME":"a","CoUnT":3,"name":"b","Ratio":0.5,"ON":true,"zzz":1})");
  ASSERT_OK(r);
  EXPECT_EQ(r->name, "b");
  EXPECT_EQ(r->count, 3);
  EXPECT_EQ(r->ratio, 0.5);
  EXPECT_TRUE(r->on);

  // U+017F and U+212A fold onto s and k; other look-alikes do not.
  r = decode(R"({"\u017Fmall":5,"\u212Aind":"k","\u0130tems":[{"n":1}],"n\u0061me":"esc"})");
  ASSERT_OK(r);
  EXPECT_EQ(r->small, 5);
  EXPECT_EQ(r->kind, "k");
  EXPECT_TRUE(r->items.empty());
  EXPECT_EQ(r->name, "esc");
  // Raw UTF-8 keys fold the same way.
  r = decode("{\"\xC5\xBF" "MALL\":6,\"\xE2\x84\xAA" "IND\":\"K\"}");
  ASSERT_OK(r);
  EXPECT_EQ(r->small, 6);
  EXPECT_EQ(r->kind, "K");
}

TEST(JsonReader, ExactMatchBeforeFold) {
  std::string upper, lower;
  auto run = [&](std::string_view doc) {
    upper.clear();
    lower.clear();
    Reader r(doc);
    r.record({{"Ab", upper}, {"ab", lower}});
    ASSERT_TRUE(r.finish());
  };
  run(R"({"ab":"x"})");
  EXPECT_EQ(lower, "x");
  EXPECT_EQ(upper, "");
  run(R"({"AB":"y"})");  // no exact match: the first field that folds
  EXPECT_EQ(upper, "y");
  EXPECT_EQ(lower, "");
}

TEST(JsonReader, FoldEqual) {
  EXPECT_TRUE(foldEqual("startedDateTime", "STARTEDdatetime"));
  EXPECT_TRUE(foldEqual("URL", "url"));
  EXPECT_TRUE(foldEqual("\xC5\xBF", "s"));
  EXPECT_TRUE(foldEqual("\xE2\x84\xAA", "K"));
  EXPECT_FALSE(foldEqual("\xC5\xBF", "t"));
  EXPECT_FALSE(foldEqual("url", "urls"));
  EXPECT_FALSE(foldEqual("_error", "-error"));
  EXPECT_FALSE(foldEqual("a[", "A{"));  // only letters fold
  EXPECT_FALSE(foldEqual("\xFF", "?"));
}

TEST(JsonReader, NullLeavesScalarsAndRecordsClearsSlicesAndPointers) {
  auto r = decode(R"({"count":null,"name":null,"inner":{"n":4},"inner":null,"on":null,"ratio":null})");
  ASSERT_OK(r);
  EXPECT_EQ(r->count, 7);
  EXPECT_EQ(r->inner.n, 4);

  r = decode(R"({"tags":["x"],"tags":null,"ext":{"n":1},"ext":null})");
  ASSERT_OK(r);
  EXPECT_TRUE(r->tags.empty());
  EXPECT_FALSE(r->ext);

  // A null element of a slice leaves that element as it was.
  r = decode(R"({"tags":["a","b"],"tags":[null,"c",null]})");
  ASSERT_OK(r);
  EXPECT_EQ(r->tags, (std::vector<std::string>{"a", "c", ""}));

  r = decode("null");
  ASSERT_OK(r);
  EXPECT_EQ(r->count, 7);
}

TEST(JsonReader, RepeatedRecordsMergeAsInGo) {
  // Go decodes a repeated member into what the first one left.
  auto r = decode(R"({"items":[{"n":1,"s":"a"},{"n":9}],"items":[{"n":2}],"ext":{"n":1,"s":"x"},"ext":{"n":2}})");
  ASSERT_OK(r);
  EXPECT_EQ(r->items, (std::vector<Inner>{{2, "a"}}));
  ASSERT_TRUE(r->ext);
  EXPECT_EQ(*r->ext, (Inner{2, "x"}));

  r = decode(R"({"items":[{"n":1}],"items":[]})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->items.empty());
}

// A type error says where the value stands, what was expected there and
// what was found, in words of our own.
TEST(JsonReader, TypeErrorsNameTheField) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"count":200.0})", "json: count: expected an integer, found the number 200.0"},
      {R"({"count":2e2})", "json: count: expected an integer, found the number 2e2"},
      {R"({"count":"200"})", "json: count: expected an integer, found a string"},
      {R"({"count":9223372036854775808})",
       "json: count: expected an integer from -9223372036854775808 to 9223372036854775807, found the number "
       "9223372036854775808"},
      {R"({"status":true})", "json: status: expected an integer, found a boolean"},
      {R"({"small":2147483648})", "json: small: expected an integer from -2147483648 to 2147483647, found the number 2147483648"},
      {R"({"byte":-1})", "json: byte: expected an integer from 0 to 255, found the number -1"},
      {R"({"byte":-0})", "json: byte: expected an integer from 0 to 255, found the number -0"},
      {R"({"byte":256})", "json: byte: expected an integer from 0 to 255, found the number 256"},
      {R"({"byte":1.5})", "json: byte: expected an integer from 0 to 255, found the number 1.5"},
      {R"({"ratio":1e400})", "json: ratio: expected a number, found the number 1e400, which is out of range"},
      {R"({"ratio":"1"})", "json: ratio: expected a number, found a string"},
      {R"({"on":"yes"})", "json: on: expected a boolean, found a string"},
      {R"({"on":0})", "json: on: expected a boolean, found a number"},
      {R"({"name":1})", "json: name: expected a string, found a number"},
      {R"({"name":{}})", "json: name: expected a string, found an object"},
      {R"({"name":[]})", "json: name: expected a string, found an array"},
      {R"({"tags":["a",1]})", "json: tags[1]: expected a string, found a number"},
      {R"({"tags":{}})", "json: tags: expected an array, found an object"},
      {R"({"inner":{"n":"x"}})", "json: inner.n: expected an integer, found a string"},
      {R"({"inner":[1]})", "json: inner: expected an object, found an array"},
      {R"({"items":[{"n":1},{"s":5}]})", "json: items[1].s: expected a string, found a number"},
      {R"({"items":["x"]})", "json: items[0]: expected an object, found a string"},
      {R"({"items":"x"})", "json: items: expected an array, found a string"},
      {R"({"ext":3})", "json: ext: expected an object, found a number"},
      {R"([1])", "json: expected an object, found an array"},
      {R"("x")", "json: expected an object, found a string"},
      // The first failure in document order is the one reported.
      {R"({"name":1,"count":"x"})", "json: name: expected a string, found a number"},
  };
  for (const auto& [doc, text] : cases) {
    auto r = decode(doc);
    ASSERT_FALSE(r) << doc;
    EXPECT_THAT(r, HasError(text)) << doc;
    EXPECT_FALSE(r.error().is(kSyntaxError)) << doc;
  }
}

TEST(JsonReader, IntegersInRange) {
  auto r = decode(R"({"count":-9223372036854775808,"small":-2147483648,"byte":255,"status":0})");
  ASSERT_OK(r);
  EXPECT_EQ(r->count, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(r->small, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(r->byte, 255);
}

TEST(JsonReader, SyntaxIsCheckedFirst) {
  const std::pair<std::string, std::string> cases[] = {
      // A type error before a syntax error: the syntax error wins.
      {R"({"count":"x", "name": ])", "invalid character ']' looking for beginning of value"},
      {R"({"zzz":[1,,2],"name":"x"})", "invalid character ',' looking for beginning of value"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {R"({"name":"x")", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& [doc, text] : cases) {
    auto r = decode(doc);
    ASSERT_FALSE(r) << doc;
    EXPECT_THAT(r, HasError(text)) << doc;
    EXPECT_TRUE(r.error().is(kSyntaxError)) << doc;
  }
}

TEST(JsonReader, UnknownValuesAreSkippedWhole) {
  std::string deep = std::string(kMaxDepth - 1, '[') + std::string(kMaxDepth - 1, ']');
  auto r = decode(R"({"zzz":{"a":[1,{"b":"\u00e9\"}]"}],"c":{}},"deep":)" + deep +
                  R"(,"name":"ok","x":"a\"b","count":1})");
  ASSERT_OK(r);
  EXPECT_EQ(r->name, "ok");
  EXPECT_EQ(r->count, 1);

  // Nesting past the limit fails without exhausting the stack.
  r = decode(R"({"zzz":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}");
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("invalid character '[' exceeded max depth"));
}

TEST(JsonReader, StringsDecodeAsGoUnquotes) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("plain")", "plain"},
      {"\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xC3\xA9\"", "\xC3\xA9"},
      {R"("\ud800x")", "\xEF\xBF\xBDx"},
      {R"("\udc00\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"("\"\\\/\b\f\n\r\t\u00e9\u20AC")", "\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC"},
      {"\"\xEF\xBF\xBD\"", "\xEF\xBF\xBD"},
  };
  for (const auto& [doc, want] : cases) {
    std::string got = "old";
    Reader r(doc);
    r.read(got);
    ASSERT_TRUE(r.finish()) << doc;
    EXPECT_EQ(got, want) << doc;
  }
}

TEST(JsonReader, PlainStringsAreNotCopied) {
  std::string doc = R"(["abc", "d\u0065f", "\u00e9t\u00e9", "caf)" "\xC3\xA9" R"("])";
  Reader r(doc);
  std::vector<std::string_view> views;
  r.array([&] {
    std::string_view v;
    if (r.readView(v)) views.emplace_back(v);
  });
  ASSERT_TRUE(r.finish());
  ASSERT_EQ(views.size(), 4u);
  auto inDoc = [&](std::string_view v) { return v.data() >= doc.data() && v.data() < doc.data() + doc.size(); };
  EXPECT_EQ(views[0], "abc");
  EXPECT_TRUE(inDoc(views[0]));
  EXPECT_TRUE(inDoc(views[3]));
  EXPECT_EQ(views[3], "caf\xC3\xA9");
  EXPECT_FALSE(inDoc(views[2]));  // needed decoding (its buffer is reused)
}

TEST(JsonReader, Tokens) {
  Reader r(R"( {"a" : [1.5e3, "x\n", true, false, null], "b\u0021": {}} )");
  using T = Reader::Token;
  std::vector<std::pair<T, std::string>> got;
  for (T t; (t = r.next()) != T::kEnd;) {
    std::string text;
    if (t == T::kKey || t == T::kString || t == T::kNumber) text = r.text();
    if (t == T::kBool) text = r.boolean() ? "1" : "0";
    got.emplace_back(t, text);
  }
  ASSERT_TRUE(r.finish());
  const std::vector<std::pair<T, std::string>> want = {
      {T::kBeginObject, ""}, {T::kKey, "a"},       {T::kBeginArray, ""}, {T::kNumber, "1.5e3"},
      {T::kString, "x\n"},   {T::kBool, "1"},      {T::kBool, "0"},      {T::kNull, ""},
      {T::kEndArray, ""},    {T::kKey, "b!"},      {T::kBeginObject, ""}, {T::kEndObject, ""},
      {T::kEndObject, ""},
  };
  EXPECT_EQ(got, want);
}

TEST(JsonReader, ObjectAsMapAndKinds) {
  Reader r(R"({"x":"1","y":{"skipped":true},"z":"3"})");
  std::vector<std::pair<std::string, std::string>> got;
  r.object([&](std::string_view key) {
    if (key == "y") return;  // left alone: skipped
    std::string v;
    std::string k(key);
    r.read(v);
    got.emplace_back(k, v);
  });
  ASSERT_TRUE(r.finish());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"x", "1"}, {"z", "3"}}));

  Reader bad("[1]");
  bad.object([&](std::string_view) {});
  EXPECT_THAT(bad.finish(), HasError("json: expected an object, found an array"));
}

TEST(JsonReader, RoundTripsWriterOutput) {
  Rec in;
  in.name = "n\xFF<\xE2\x80\xA8>";
  in.ratio = 0.000249;
  in.tags = {"a", ""};
  in.items = {{1, "x"}, {-2, "y\n"}};
  std::string doc;
  Writer w(doc, {.indent = " "});
  w.beginObject().member("name", in.name).member("ratio", in.ratio).key("tags").beginArray();
  for (const auto& t : in.tags) w.string(t);
  w.endArray().key("items").beginArray();
  for (const auto& it : in.items) w.beginObject().member("n", it.n).member("s", it.s).endObject();
  w.endArray().endObject();
  ASSERT_TRUE(w.finish());
  auto out = decode(doc);
  ASSERT_OK(out);
  EXPECT_EQ(out->name, "n\xEF\xBF\xBD<\xE2\x80\xA8>");
  EXPECT_EQ(out->ratio, in.ratio);
  EXPECT_EQ(out->tags, in.tags);
  EXPECT_EQ(out->items, in.items);
}

}  // namespace
}  // namespace pelwin::base::json
