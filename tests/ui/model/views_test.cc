#include "ui/model/views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/quote.h"

namespace pelwin::ui {
namespace views_test {

using namespace std::string_literals;

TEST(Views, BodyKindFromContentTypeAndSniffing) {
  struct Case {
    std::string contentType, body;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"application/json", "", kBodyEmpty},
      {"application/json", "not json at all", kBodyJSON},  // the type decides
      {" Application/Problem+JSON; charset=utf-8 ", "x", kBodyJSON},
      {"", "{\"a\":1}", kBodyJSON},
      {"application/octet-stream", " \n[1, 2]\t", kBodyJSON},
      {"", "{\"a\":", kBodyText},  // starts like JSON, is not
      {"", "\"just a string\"", kBodyText},
      {"image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", kBodyImage},
      {"IMAGE/WEBP", "RIFF", kBodyImage},
      {"", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, kBodyImage},
      {"application/octet-stream", "\xff\xd8\xff\xe0\0\x10JFIF"s, kBodyImage},
      {"", "GIF89a\x01\0\x01\0"s, kBodyImage},
      {"text/plain", "\0\1\2\3"s, kBodyText},
      {"TEXT/CSV", "\0"s, kBodyText},
      {"application/soap+xml", "\x01\x02"s, kBodyText},
      {"application/octet-stream", "hello, world", kBodyText},
      {"", "tab\tline\r\nend\n", kBodyText},
      {"", "abc\x01" "defghi", kBodyText},  // ten bytes, one control byte
      {"", "abc\x01" "defgh", kBodyHex},    // nine bytes, one control byte
      {"", "ab\x7f" "cdefghijklmnopqr\x1b", kBodyText},  // twenty bytes, two control bytes
      {"", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\x01", kBodyText},  // bytes from 0x80 never count
      {"application/octet-stream", "\xff\xfe\x41\x00", kBodyHex},      // not UTF-8
      {"", "\0\0\0\0"s, kBodyHex},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bodyKind(c.contentType, c.body), c.want) << c.contentType << " " << base::quote(c.body);
  }
}

TEST(Views, PrettyJSON) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {R"({"b":1,"a":[true,null,"x"]})", "{\n  \"a\": [\n    true,\n    null,\n    \"x\"\n  ],\n  \"b\": 1\n}"},
      {R"({"e":{},"l":[],"o":{"z":{"y":[[]]}}})",
       "{\n  \"e\": {},\n  \"l\": [],\n  \"o\": {\n    \"z\": {\n      \"y\": [\n        []\n      ]\n    }\n  }\n}"},
      // Members in byte order; of a repeated key the last one stays.
      {R"({"b":0,"é":0,"B":0,"a":1,"a":2})", "{\n  \"B\": 0,\n  \"a\": 2,\n  \"b\": 0,\n  \"é\": 0\n}"},
      // Numbers are doubles, written in their shortest form.
      {"[1.0, 1e2, 0.1, 1E-7, 12345678901234567890, -0, 1e21, 1e20, 2.50]",
       "[\n  1,\n  100,\n  0.1,\n  1e-7,\n  12345678901234567000,\n  -0,\n  1e+21,\n  100000000000000000000,\n  2.5\n]"},
      // <, > and & escaped; U+2028 escaped; other characters as they are.
      {R"({"h":"<a href=\"x\">&amp;</a>","u":"\u00e9\u2028\/","c":"\u0001\t"})",
       "{\n  \"c\": \"\\u0001\\t\",\n  \"h\": \"\\u003ca href=\\\"x\\\"\\u003e\\u0026amp;\\u003c/a\\u003e\",\n"
       "  \"u\": \"é\\u2028/\"\n}"},
      {"[\"\xff\"]", "[\n  \"\xef\xbf\xbd\"\n]"},  // invalid UTF-8 becomes U+FFFD
      {" \"top\" ", "\"top\""},
      {"\n42\r\n", "42"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    auto got = prettyJSON(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  for (std::string bad : {"", "   ", "{", R"({"a":})", "[1,]", "{} x", "nul", "1e400", "[1e400]", "'a'",
                          "\xef\xbb\xbf{}", "{\"a\" 1}"}) {
    EXPECT_FALSE(prettyJSON(bad).has_value()) << base::quote(bad);
  }
}

TEST(Views, PrettyJSONOfDeepNesting) {
  const int depth = 1500;
  std::string doc = std::string(depth, '[') + std::string(depth, ']');
  auto got = prettyJSON(doc);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->starts_with("[\n  [\n    [\n"));
  EXPECT_TRUE(got->ends_with("\n  ]\n]"));
  EXPECT_FALSE(prettyJSON(std::string(10001, '[') + std::string(10001, ']')).has_value());
}

TEST(Views, HexDump) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"a", "00000000  61  a\n"},
      {"abc", "00000000  61 62 63  abc\n"},
      {"ABCDEFGHIJKLMNO", "00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f  ABCDEFGHIJKLMNO\n"},
      {"ABCDEFGHIJKLMNOP", "00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n"},
      {"ABCDEFGHIJKLMNOPQ",
       "00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n"
       "00000010  51  Q\n"},
      {"\x00\x1f\x20\x7e\x7f\x80\xff\x0a\x41"s, "00000000  00 1f 20 7e 7f 80 ff 0a  41  .. ~....A\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexDump(c.in), c.want) << base::quote(c.in);
}

TEST(Views, BodyViewCapsAtSixtyFourKiB) {
  const std::string exact(kBodyCap, 'x');
  bodyView v = bodyViewKind(kBodyText, exact, false);
  EXPECT_EQ(v.kind, kBodyText);
  EXPECT_EQ(v.text, exact);

  const std::string over = exact + "y";
  v = bodyViewKind(kBodyText, over, false);
  EXPECT_EQ(v.text, exact + "\n… truncated (showing 64 KiB of 65537 bytes)");

  // Cut at capture: the suffix names the bytes held, however few.
  v = bodyViewKind(kBodyText, "0123456789", true);
  EXPECT_EQ(v.text, "0123456789\n… truncated (showing 64 KiB of 10 bytes)");

  // 65537 bytes of binary: 4096 lines of dump, then the suffix.
  std::string binary(kBodyCap + 1, '\x01');
  v = bodyViewKind(kBodyHex, binary, false);
  EXPECT_EQ(v.kind, kBodyHex);
  EXPECT_EQ(std::count(v.text.begin(), v.text.end(), '\n'), 4096 + 1);
  EXPECT_NE(v.text.find("\n0000fff0  01 01"), std::string::npos);
  EXPECT_EQ(v.text.find("00010000"), std::string::npos);
  EXPECT_TRUE(v.text.ends_with("................\n\n… truncated (showing 64 KiB of 65537 bytes)"));
}

TEST(Views, BodyViewFallsBack) {
  struct Case {
    std::string_view kind;
    std::string body;
    bool truncated;
    std::string wantKind, wantText;
  };
  std::string bigJSON = "[" + std::string(kBodyCap, ' ') + "1]";
  const std::vector<Case> cases = {
      {kBodyJSON, R"({"b":2,"a":1})", false, "json", "{\n  \"a\": 1,\n  \"b\": 2\n}"},
      {kBodyJSON, "not json", false, "text", "not json"},
      {kBodyJSON, "{\"a\":1}", true, "json", "{\n  \"a\": 1\n}\n… truncated (showing 64 KiB of 7 bytes)"},
      {kBodyJSON, bigJSON, false, "text",
       std::string(bigJSON.substr(0, kBodyCap)) + "\n… truncated (showing 64 KiB of 65539 bytes)"},
      {kBodyImage, "\x89PNG", false, "image", ""},
      {kBodyEmpty, "", true, "empty", ""},
      {"unknown", "ab", false, "hex", "00000000  61 62  ab\n"},
  };
  for (const auto& c : cases) {
    bodyView v = bodyViewKind(c.kind, c.body, c.truncated);
    EXPECT_EQ(v.kind, c.wantKind) << c.kind << " " << c.body.size();
    EXPECT_EQ(v.text, c.wantText) << c.kind << " " << c.body.size();
  }
}

std::optional<base::Url> url(std::string_view s) {
  auto u = base::Url::parse(s);
  EXPECT_TRUE(u.has_value()) << s;
  return u ? std::optional<base::Url>(*u) : std::nullopt;
}

TEST(Views, QueryRowsSortByName) {
  using Rows = std::vector<kvPair>;
  struct Case {
    std::optional<base::Url> u;
    Rows want;
  };
  const std::vector<Case> cases = {
      {url("https://h/p?b=2&a=1&a=0"), {{"a", "1"}, {"a", "0"}, {"b", "2"}}},
      {url("https://h/p"), {}},
      {std::nullopt, {}},
      {url("https://h/?q=a+b%20c&flag&=x&B=%C3%A9"), {{"", "x"}, {"B", "é"}, {"flag", ""}, {"q", "a b c"}}},
      {url("https://h/?bad=%zz&ok=1&semi=a;b"), {{"ok", "1"}}},  // pairs that do not decode go
  };
  for (const auto& c : cases) EXPECT_EQ(queryRows(c.u), c.want) << (c.u ? c.u->string() : "(no url)");
}

TEST(Views, HeaderPairsSortByName) {
  base::Header h;
  h.add("x-b", "2");
  h.add("Accept", "a");
  h.add("X-B", "1");
  h.add(":authority", "h");
  EXPECT_EQ(sortedHeaderKV(h), (std::vector<kvPair>{{":authority", "h"}, {"Accept", "a"}, {"X-B", "2"}, {"X-B", "1"}}));
  EXPECT_TRUE(sortedHeaderKV({}).empty());
}

capture::Message request(std::string method, std::string target, std::string proto = "") {
  capture::Message m;
  m.Method = std::move(method);
  if (!target.empty()) m.URL = url(target);
  m.Proto = std::move(proto);
  return m;
}

TEST(Views, RequestAndStatusLines) {
  EXPECT_EQ(requestLine(request("GET", "https://h/a/b?x=1&y")), "GET /a/b?x=1&y HTTP/1.1");
  EXPECT_EQ(requestLine(request("GET", "https://h")), "GET / HTTP/1.1");
  EXPECT_EQ(requestLine(request("POST", "http://h:8080/a%20b/c?", "HTTP/2.0")), "POST /a%20b/c? HTTP/2.0");
  EXPECT_EQ(requestLine(request("DELETE", "https://h/caf%C3%A9")), "DELETE /caf%C3%A9 HTTP/1.1");
  EXPECT_EQ(requestLine(request("GET", "")), "GET HTTP/1.1");  // no URL

  struct Case {
    int code;
    std::string proto, want;
  };
  const std::vector<Case> cases = {
      {200, "HTTP/1.1", "HTTP/1.1 200 OK"},
      {404, "", "HTTP/1.1 404 Not Found"},
      {302, "HTTP/1.0", "HTTP/1.0 302 Found"},
      {418, "HTTP/2.0", "HTTP/2.0 418 I'm a teapot"},
      {599, "", "HTTP/1.1 599"},
      {0, "", "HTTP/1.1 0"},
  };
  for (const auto& c : cases) {
    capture::Message m;
    m.StatusCode = c.code;
    m.Proto = c.proto;
    EXPECT_EQ(statusLine(m), c.want);
  }
}

TEST(Views, RawBodiesAreWhole) {
  EXPECT_EQ(rawBody("", "text/plain"), "");
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  EXPECT_EQ(rawBody(svg, "image/svg+xml"), svg);  // an image shows as its bytes
  std::string png = "\x89PNG\r\n\x1a\n"s;
  EXPECT_EQ(rawBody(png, "image/png"), png);
  std::string big(kBodyCap * 2, 'a');
  EXPECT_EQ(rawBody(big, ""), big);  // no cap
  std::string binary(kBodyCap * 2, '\0');
  EXPECT_EQ(rawBody(binary, "application/octet-stream"), hexDump(binary));
}

TEST(Views, RawDump) {
  capture::Flow f;
  f.Req = request("POST", "https://api.example/v1/items?x=1", "HTTP/1.1");
  f.Req.Header.add("Content-Type", "application/json");
  f.Req.Header.add("Accept", "*/*");
  f.Req.Body = R"({"a":1})";
  f.Resp.StatusCode = 201;
  f.Resp.Proto = "HTTP/1.1";
  f.Resp.Header.add("X-B", "2");
  f.Resp.Header.add("Content-Type", "application/octet-stream");
  f.Resp.Header.add("x-b", "3");
  f.Resp.Body = "\x00\x01\x02"s;
  EXPECT_EQ(rawDump(f),
            "POST /v1/items?x=1 HTTP/1.1\n"
            "Accept: */*\n"
            "Content-Type: application/json\n"
            "\n"
            "{\"a\":1}\n"
            "\n"
            "HTTP/1.1 201 Created\n"
            "Content-Type: application/octet-stream\n"
            "X-B: 2\n"
            "X-B: 3\n"
            "\n"
            "00000000  00 01 02  ...\n");

  capture::Flow failed;
  failed.Req = request("PUT", "http://127.0.0.1:9/up");
  failed.Req.Body = "payload";
  failed.Error = "dial tcp 127.0.0.1:9: connect: connection refused";
  failed.Resp.StatusCode = 0;  // no head came
  EXPECT_EQ(rawDump(failed),
            "PUT /up HTTP/1.1\n"
            "\n"
            "payload\n"
            "\n"
            "dial tcp 127.0.0.1:9: connect: connection refused");

  capture::Flow bare;
  bare.Req = request("GET", "https://h/");
  bare.Resp.StatusCode = 204;
  EXPECT_EQ(rawDump(bare), "GET / HTTP/1.1\n\n\nHTTP/1.1 204 No Content\n\n");
}

// The dump as its description reads, line by line, against the one the
// views write, for bodies of every length around a line's and of the sizes
// whose dumps go into memory made ready for them or are written by several
// threads; appended to text already there, into room already there, and in
// ranges of lines, whose lengths the views know without writing them.
TEST(Views, HexDumpMatchesItsDescription) {
  auto reference = [](std::string_view b) {
    std::string out;
    for (size_t off = 0; off < b.size(); off += 16) {
      std::string_view line = b.substr(off, 16);
      out += fmt::format("{:08x}  ", off);
      for (size_t j = 0; j < line.size(); ++j) {
        if (j > 0) out += ' ';
        if (j == 8) out += ' ';
        const auto c = static_cast<unsigned char>(line[j]);
        out += "0123456789abcdef"[c >> 4];
        out += "0123456789abcdef"[c & 15];
      }
      out += "  ";
      for (char c : line) out += c >= 0x20 && c <= 0x7e ? c : '.';
      out += '\n';
    }
    return out;
  };
  // A dump of megabytes is too long for the test's report of a difference:
  // the first line that differs and where it starts.
  auto same = [](std::string_view got, std::string_view want) -> ::testing::AssertionResult {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    size_t from = got.rfind('\n', i == 0 ? 0 : i - 1);
    from = from == std::string_view::npos || i == 0 ? 0 : from + 1;
    auto line = [&](std::string_view s) { return base::quote(s.substr(from, s.find('\n', from) - from)); };
    return ::testing::AssertionFailure() << "lengths " << got.size() << " and " << want.size() << ", first difference at "
                                       << i << " in the line at " << from << ":\n  got  " << line(got)
                                       << "\n  want " << line(want);
  };
  std::mt19937 rng(11);
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  std::vector<std::string> bodies;
  for (size_t n = 0; n <= 40; ++n) bodies.push_back(bytes(n));
  for (size_t n : {size_t{65536}, size_t{1} << 20, (size_t{1} << 20) + 7, (size_t{7} << 20) + 5}) {
    bodies.push_back(bytes(n));
  }
  for (const std::string& b : bodies) {
    SCOPED_TRACE(b.size());
    const std::string want = reference(b);
    ASSERT_TRUE(same(hexDump(b), want));
    std::string out = "head\n";
    appendHexRows(out, b, 0, hexRows(b));
    ASSERT_TRUE(same(out, "head\n" + want));
    // Every line but the last has the length of the first.
    const size_t rows = hexRows(b), full = rows > 1 ? hexRowSize(b, 0) : 0;
    EXPECT_EQ(hexRowsSize(b, 0, rows + 1), want.size());
    if (b.size() <= 40) {
      for (size_t r0 = 0; r0 <= rows; ++r0) {
        for (size_t r1 = r0; r1 <= rows; ++r1) {
          size_t lines = 0;
          for (size_t r = r0; r < r1; ++r) lines += hexRowSize(b, r);
          EXPECT_EQ(hexRowsSize(b, r0, r1), lines) << r0 << ".." << r1;
        }
      }
    }
    if (rows > 2) {
      std::string part;
      appendHexRows(part, b, 1, rows);
      ASSERT_TRUE(same(part, std::string_view(want).substr(full)));
      EXPECT_EQ(hexRowsSize(b, 1, rows - 1), want.size() - full - hexRowSize(b, rows - 1));
    }
    if (b.size() > 65536) {
      std::string room;
      room.reserve(want.size() + 1);
      room = "h";
      appendHexRows(room, b, 0, rows);
      ASSERT_TRUE(same(room, "h" + want));
    }
  }
  capture::Flow f;
  f.Req = request("GET", "https://cdn.example/blob.bin");
  f.Resp.StatusCode = 200;
  f.Resp.Header.add("Content-Type", "application/octet-stream");
  f.Resp.Body = bodies.back();
  EXPECT_TRUE(same(rawDump(f), "GET /blob.bin HTTP/1.1\n\n\nHTTP/1.1 200 OK\nContent-Type: application/octet-stream\n\n" +
                                   reference(f.Resp.Body)));
}

}  // namespace
}  // namespace pelwin::ui
