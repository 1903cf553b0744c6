// What the redactor replaces and what it keeps, with placeholders worked
// out here independently (SHA-256 over the key and the value).

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/export.h"
#include "support/flow.h"

namespace pelwin::exporter {
namespace redact_test {

const Redactor::Key kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// The placeholder of `v` under kKey.
std::string P(std::string_view v) {
  std::string in(reinterpret_cast<const char*>(kKey.data()), kKey.size());
  in.append(v);
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), md);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "REDACTED-";
  for (int i = 0; i < 4; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 0xF]);
  }
  return out;
}

std::string Mail(std::string_view v) { return P(v) + "@redacted.invalid"; }

struct Case {
  std::string name;
  std::string in;
  std::string want;
};

TEST(RedactText, Passes) {
  const std::vector<Case> cases = {
      // Tickets keep their kind; a short one and one glued to a word are no tickets.
      {"service ticket", "got ST-1234567-abcdef here", "got ST-" + P("ST-1234567-abcdef") + " here"},
      {"ticket cookie", "TGC-abc123def456", "TGC-" + P("TGC-abc123def456")},
      {"ticket-granting ticket", "(TGT-92-sQhN4uTw-cas)", "(TGT-" + P("TGT-92-sQhN4uTw-cas") + ")"},
      {"already a placeholder", "ST-REDACTED-0123abcd", "ST-REDACTED-0123abcd"},
      {"too short", "ST-12345", "ST-12345"},
      {"inside a word", "XST-1234567 _ST-1234567", "XST-1234567 _ST-1234567"},
      // Three-part tokens.
      {"jwt", "id eyJhbGciOi.eyJzdWIiOi.sig-_x end", "id " + P("eyJhbGciOi.eyJzdWIiOi.sig-_x") + " end"},
      {"jwt without signature", "eyJhbGciOi.eyJzdWIiOi.", P("eyJhbGciOi.eyJzdWIiOi.")},
      // Credentials after a scheme, spacing and scheme as written.
      {"bearer", "sent Bearer abc.def-123/+= ok", "sent Bearer " + P("abc.def-123/+=") + " ok"},
      {"basic with a tab", "basic\tdXNlcjpwYXNz", "basic\t" + P("dXNlcjpwYXNz")},
      {"negotiate", "NEGOTIATE  YIIGhgYGKwYBBQUCoII", "NEGOTIATE  " + P("YIIGhgYGKwYBBQUCoII")},
      {"short credential", "Bearer abc", "Bearer abc"},
      // key=value after the start or a delimiter; the key decides.
      {"query pairs", "a=1&password=hunter2&b=2", "a=1&password=" + P("hunter2") + "&b=2"},
      {"at the start", "token=abc", "token=" + P("abc")},
      {"after a quote", "x \"session_id=xyz\"", "x \"session_id=" + P("xyz") + "\""},
      {"compound names", "(api-key=k1;x_csrf_token=k2 SAMLResponse=PHNhbWw",
       "(api-key=" + P("k1") + ";x_csrf_token=" + P("k2") + " SAMLResponse=" + P("PHNhbWw")},
      {"exact names", "user=alice&userid=7&users=x&lt=LT-9&owner=bob",
       "user=" + P("alice") + "&userid=" + P("7") + "&users=x&lt=" + P("LT-9") + "&owner=" + P("bob")},
      {"no delimiter before the key", "a.token=x", "a.token=x"},
      {"empty value", "password=&x", "password=&x"},
      {"mail value", "email=a@b.example.com&x=1", "email=" + P("a@b.example.com") + "&x=1"},
      // Case folding as Unicode has it: the long s and the Kelvin sign.
      {"long s", "pa\u017F\u017Fword=x", "pa\u017F\u017Fword=" + P("x")},
      {"kelvin sign", "api\u212Aey=x", "api\u212Aey=" + P("x")},
      {"upper case", "PassWord=x", "PassWord=" + P("x")},
      // JSON members with string values; numbers stay.
      {"json member", R"({"password": "se\"cret", "n": 1})", R"({"password": ")" + P(R"(se\"cret)") + R"(", "n": 1})"},
      {"json spacing", R"({"accessToken" :  "abc","pwd":12})", R"({"accessToken" :  ")" + P("abc") + R"(","pwd":12})"},
      // A user name in a login path.
      {"login path", "GET /user/abc/login/john.doe?x=1", "GET /user/abc/login/" + P("john.doe") + "?x=1"},
      // Addresses, once.
      {"mail", "contact john.doe+x@example.co.uk now", "contact " + Mail("john.doe+x@example.co.uk") + " now"},
      {"mail placeholder", Mail("a@b.example"), Mail("a@b.example")},
      {"nothing", "GET https://example.com/items?page=2", "GET https://example.com/items?page=2"},
      {"empty", "", ""},
  };
  Redactor r(kKey);
  for (const Case& c : cases) {
    std::string once = r.Text(c.in);
    EXPECT_EQ(once, c.want) << c.name;
    EXPECT_EQ(r.Text(once), once) << c.name << ": redacting twice";
  }
}

// The syntaxes beyond key=value pairs and JSON members that name a secret,
// and the tickets and sentences around them: one case each.
TEST(RedactText, SecretsInEverySyntax) {
  const std::string mp = "--x\r\nContent-Disposition: form-data; name=\"";
  const std::vector<Case> cases = {
      // JSON text inside a JSON string, its quotes escaped once or twice;
      // a value with escapes gets the placeholder the inner text gives it.
      {"json in a json string", R"({"got":"{\"user\":\"jo\",\"password\":\"hunter2\"}"})",
       R"({"got":"{\"user\":\")" + P("jo") + R"(\",\"password\":\")" + P("hunter2") + R"(\"}"})"},
      {"json in json in json", R"({"a":"{\"b\":\"{\\\"token\\\": \\\"t0k3n\\\"}\"}"})",
       R"({"a":"{\"b\":\"{\\\"token\\\": \\\")" + P("t0k3n") + R"(\\\"}\"}"})"},
      {"escaped value", R"({"got":"{\"password\":\"p\\\"w\\\\\"}"})",
       R"({"got":"{\"password\":\")" + P(R"(p\"w\\)") + R"(\"}"})"},
      {"the string ends before the value", R"({"got":"{\"password\":\"a","b":"c\""})",
       R"({"got":"{\"password\":\"a","b":"c\""})"},
      // HTML form fields and meta tags, attributes in any order and quoting.
      {"password input", R"(<input type="password" name="pw" value="hunter2">)",
       R"(<input type="password" name="pw" value=")" + P("hunter2") + R"(">)"},
      {"hidden csrf input, value first", "<INPUT value='c5rf' type=hidden name=csrf_token />",
       "<INPUT value='" + P("c5rf") + "' type=hidden name=csrf_token />"},
      {"login ticket input", R"(<input name=lt value=LT-1-abc>)", "<input name=lt value=" + P("LT-1-abc") + ">"},
      {"harmless input", R"(<input name="q" value="shoes">)", R"(<input name="q" value="shoes">)"},
      {"csrf meta", R"(<meta content="t0k" name="csrf-token">)", R"(<meta content=")" + P("t0k") + R"(" name="csrf-token">)"},
      {"form inside a json string", R"({"html":"<input name=\"csrf\" value=\"abc\">"})",
       R"({"html":"<input name=\"csrf\" value=\")" + P("abc") + R"(\">"})"},
      // XML elements with a sensitive local name, blanks around the text kept.
      {"xml element", "<password>hunter2</password>", "<password>" + P("hunter2") + "</password>"},
      {"cas user", "<cas:user>\n  jdoe\n</cas:user>", "<cas:user>\n  " + P("jdoe") + "\n</cas:user>"},
      {"cdata", "<wsse:Password Type=\"x\"><![CDATA[s3cr<t]]></wsse:Password>",
       "<wsse:Password Type=\"x\"><![CDATA[" + P("s3cr<t") + "]]></wsse:Password>"},
      {"element with children", "<user><id>7</id></user>", "<user><id>7</id></user>"},
      // Multipart parts with a sensitive name, up to the boundary or the cut.
      {"multipart parts",
       mp + "password\"\r\n\r\nhunter2\r\n" + mp + "token\"; filename=\"t.txt\"\r\nContent-Type: text/plain\r\n\r\nab\ncd\r\n" +
           mp + "note\"\r\n\r\nhello\r\n--x--\r\n",
       mp + "password\"\r\n\r\n" + P("hunter2") + "\r\n" + mp +
           "token\"; filename=\"t.txt\"\r\nContent-Type: text/plain\r\n\r\n" + P("ab\ncd") + "\r\n" + mp +
           "note\"\r\n\r\nhello\r\n--x--\r\n"},
      {"multipart part cut short", mp + "secret\"\r\n\r\nabc", mp + "secret\"\r\n\r\n" + P("abc")},
      // User information of a URL in a sentence, as a URL's own is masked.
      {"userinfo in an error", "dial failed for http://u:PASSWORD@host/x",
       "dial failed for http://" + P("u:PASSWORD") + "@host/x"},
      {"userinfo before a domain", "see https://bob:pw@example.com/a, then", "see https://" + P("bob:pw") + "@example.com/a, then"},
      {"userinfo in json", R"({"u":"https:\/\/bob:pw@h\/x"})", R"({"u":"https:\/\/)" + P("bob:pw") + R"(@h\/x"})"},
      // key=value between tags.
      {"pair after a tag", "<p>session=abc123; prefs=dark</p>", "<p>session=" + P("abc123") + "; prefs=dark</p>"},
      // Proxy tickets keep their kind as service tickets do.
      {"proxy tickets", "PGTIOU-84-abcdef PGT-330-xyz123 PT-9-proxy1",
       "PGTIOU-" + P("PGTIOU-84-abcdef") + " PGT-" + P("PGT-330-xyz123") + " PT-" + P("PT-9-proxy1")},
      // A value quoted in a sentence keeps the punctuation after it.
      {"value before a colon", "GET https://h/?api_key=VALUE: jar", "GET https://h/?api_key=" + P("VALUE") + ": jar"},
      {"ticket before a full stop", "used ST-1234567-abc.", "used ST-" + P("ST-1234567-abc") + "."},
      {"credential before a comma", "Bearer abcdefgh12, then", "Bearer " + P("abcdefgh12") + ", then"},
      {"login name before a full stop", "/user/x/login/bob. Next", "/user/x/login/" + P("bob") + ". Next"},
      {"punctuation inside a value", "token=a.b:c,d&x", "token=" + P("a.b:c,d") + "&x"},
  };
  Redactor r(kKey);
  for (const Case& c : cases) {
    std::string once = r.Text(c.in);
    EXPECT_EQ(once, c.want) << c.name;
    EXPECT_EQ(r.Text(once), once) << c.name << ": redacting twice";
  }
  // A value inside a JSON string gets what the same JSON text gets on its own.
  EXPECT_EQ(r.Text(R"({"password":"p\"w\\"})"), R"({"password":")" + P(R"(p\"w\\)") + "\"}");
}

// The ticket pass runs first, so a ticket under a sensitive key keeps its
// kind; the later passes see the placeholder and leave it.
TEST(RedactText, PassesInOrder) {
  Redactor r(kKey);
  EXPECT_EQ(r.Text("ticket=ST-1234567-abc"), "ticket=ST-" + P("ST-1234567-abc"));
  EXPECT_EQ(r.Text("Authorization: Bearer eyJhbGciOi.eyJzdWIiOi.sig"),
            "Authorization: Bearer " + P("eyJhbGciOi.eyJzdWIiOi.sig"));
  EXPECT_EQ(r.Text(R"({"email":"jo@example.com"})"), R"({"email":")" + P("jo@example.com") + R"("})");
}

// Text that is no UTF-8 is matched byte by byte: the secret goes whole,
// stray bytes included, and every other byte stays.
TEST(RedactText, BytesThatAreNoUTF8) {
  Redactor r(kKey);
  EXPECT_EQ(r.Text("\xfe token=abc\xff" "def; jo@example.com \x80"),
            "\xfe token=" + P("abc\xff" "def") + "; " + Mail("jo@example.com") + " \x80");
  // A Windows-1252 form.
  EXPECT_EQ(r.Text("user=J\xfcrgen&password=geheim&lang=de"),
            "user=" + P("J\xfcrgen") + "&password=" + P("geheim") + "&lang=de");
}

// Texts on which one run of the passes once left work for the next: a
// placeholder that made an address run on into the next one, a placeholder
// that lengthened a credential after a scheme, a secret whose stray byte
// kept the text from being UTF-8.
TEST(RedactText, RedactingTwiceChangesNothing) {
  Redactor r(kKey);
  EXPECT_EQ(r.Text("a@b.cc-d@e.ff"), Mail("a@b.cc") + Mail("-d@e.ff"));
  for (const std::string& in :
       std::vector<std::string>{"a@b.cc-d@e.ff", "Basic /x@a.bc", "password=\xff pa\u017F\u017Fword=x",
                                "x@y.zz@redacted.invalid", "ST-abcdefgh@a.bc Bearer " + P("x")}) {
    std::string once = r.Text(in);
    EXPECT_EQ(r.Text(once), once) << in;
  }
}

// What a later round finds because of an earlier round's placeholders, and
// the matches around them, exactly: a placeholder that makes a credential
// after a scheme long enough, an address that runs on into the placeholder
// of the next one, a value that holds more pairs, a colon inside a value
// before a member.
TEST(RedactText, LaterRounds) {
  const std::string x = P("+x@y.zz");
  const std::vector<Case> cases = {
      {"credential made long by a pair", "Bearer pwd=ab", "Bearer " + P("pwd=" + P("ab"))},
      {"credential made long by an address", "Bearer ab/cd@e.ff", Mail("ab/" + P("cd@e.ff"))
                                                                        .insert(0, "Bearer ")},
      {"address running on into the next", "12345678@redacted.invalid+x@y.zz",
       Mail("12345678@redacted.invalidREDACTED") + "-" + x.substr(9) + "@redacted.invalid"},
      {"pairs inside a value", "x?password=a?token=b&c", "x?password=" + P("a?token=b") + "&c"},
      {"key at the start after a match", "token=a&&auth=b;user=c", "token=" + P("a") + "&&auth=" + P("b") + ";user=" + P("c")},
      {"colon inside a value", R"({"note":"a: b","password" : "x"})", R"({"note":"a: b","password" : ")" + P("x") + "\"}"},
      {"address and member side by side", R"({"email":"a@b.cc","c":"d@e.ff"})",
       R"({"email":")" + P("a@b.cc") + R"(","c":")" + Mail("d@e.ff") + "\"}"},
      // A ticket that an address cut short: what the address leaves of it
      // is a ticket of its own.
      {"ticket cut short by an address", "jo@x.ST-REDACTED-abcdefgh.co-ST-secret12",
       Mail("jo@x.ST-REDACTED-abcdefgh.co") + "-ST-" + P("ST-secret12")},
  };
  Redactor r(kKey);
  for (const Case& c : cases) {
    std::string once = r.Text(c.in);
    EXPECT_EQ(once, c.want) << c.name;
    EXPECT_EQ(r.Text(once), once) << c.name << ": redacting twice";
  }
}

TEST(RedactText, PlaceholdersPerRedactor) {
  Redactor a(kKey), b = NewRedactor(), c = NewRedactor();
  EXPECT_EQ(a.Text("user=alice"), a.Text("user=alice"));
  EXPECT_NE(a.Text("user=alice"), a.Text("user=bob"));
  EXPECT_NE(b.Text("user=alice"), c.Text("user=alice"));
  EXPECT_EQ(b.Text("user=alice"), b.Text("user=alice"));
}

capture::Flow request(std::string url) {
  return FlowBuilder(1).get(url).build();
}

TEST(RedactURL, Parts) {
  const std::vector<Case> cases = {
      {"user information", "https://bob:pw@example.com/", "https://" + P("bob:pw") + "@example.com/"},
      {"service ticket under ticket", "https://a.example.com/p?ticket=ST-1234567-abc&lang=en",
       "https://a.example.com/p?ticket=ST-" + P("ST-1234567-abc") + "&lang=en"},
      {"plain value under a sensitive key", "https://a.example.com/?user=alice&q=hello",
       "https://a.example.com/?user=" + P("alice") + "&q=hello"},
      {"harmless key, secret inside", "https://a.example.com/?next=https%3A%2F%2Fx%2F%3Ftoken%3Dabc",
       "https://a.example.com/?next=" + base::queryEscape("https://x/?token=" + P("abc"))},
      {"decoded value", "https://a.example.com/?user=J%C3%BCrgen+M", "https://a.example.com/?user=" + P("J\u00fcrgen M")},
      {"value that does not decode", "https://a.example.com/?password=%zz", "https://a.example.com/?password=" + P("%zz")},
      {"key that does not decode", "https://a.example.com/?pass%zzword=x", "https://a.example.com/?pass%zzword=x"},
      {"parts without a value", "https://a.example.com/?flag&&token=abc",
       "https://a.example.com/?flag&&token=" + P("abc")},
      {"mail in a value", "https://a.example.com/?to=jo@example.com",
       "https://a.example.com/?to=" + base::queryEscape(Mail("jo@example.com"))},
      {"login path", "https://a.example.com/user/abc/login/J%C3%B6rg?x=1",
       "https://a.example.com/user/abc/login/" + P("J\u00f6rg") + "?x=1"},
      {"fragment", "https://a.example.com/cb#access_token=abc&state=1",
       "https://a.example.com/cb#access_token=" + P("abc") + "&state=1"},
      {"host kept", "https://alice.example.com:8443/", "https://alice.example.com:8443/"},
      // A sensitive value that a pass changed in part still goes whole.
      {"partly changed sensitive value", "https://h/?password=s3cr3t+me@x.com", "https://h/?password=" + P("s3cr3t me@x.com")},
      {"mail under a sensitive key", "https://h/?email=jo@example.com",
       "https://h/?email=" + base::queryEscape(Mail("jo@example.com"))},
      // Parts without "=" are values too.
      {"bare mail", "https://h/?john.doe@example.com", "https://h/?" + base::queryEscape(Mail("john.doe@example.com"))},
      {"bare token", "https://h/?x=1&eyJhbGciOi.eyJzdWIiOi.sig", "https://h/?x=1&" + P("eyJhbGciOi.eyJzdWIiOi.sig")},
      {"bare part that does not decode", "https://h/?%zz+jo@example.com",
       "https://h/?" + base::queryEscape("%" + Mail("zz+jo@example.com"))},
  };
  Redactor r(kKey);
  for (const Case& c : cases) {
    auto u = r.URL(*base::Url::parse(c.in));
    ASSERT_TRUE(u) << c.name;
    EXPECT_EQ(u->string(), c.want) << c.name;
    EXPECT_EQ(r.URL(u)->string(), c.want) << c.name << ": redacting twice";
  }
  EXPECT_FALSE(r.URL(std::nullopt));
}

struct HeaderCase {
  std::string name;
  std::string value;
  std::string want;
};

TEST(RedactFlow, Headers) {
  const std::vector<HeaderCase> cases = {
      {"Cookie", "a=1; b=two", "a=" + P("1") + "; b=" + P("two")},
      {"Cookie", "lang; sid = x ;", "lang; sid =" + P("x") + ";"},
      {"Set-Cookie", "sid=abc; Path=/; Secure; HttpOnly", "sid=" + P("abc") + "; Path=/; Secure; HttpOnly"},
      {"Set-Cookie", "flag; Path=/", "flag; Path=/"},
      {"Authorization", "Bearer abc", "Bearer " + P("abc")},
      {"Authorization", "token123", P("token123")},
      {"Proxy-Authorization", "Basic  dXNlcg== ", "Basic " + P("dXNlcg==")},
      {"X-Api-Key", "k-1", P("k-1")},
      {"X-Csrf-Token", "anything at all", P("anything at all")},
      {"Jsessionid", "8F1C2A", P("8F1C2A")},
      {"Referer", "https://app.example.com/page?ticket=ST-1234567-abc&lang=en",
       "https://app.example.com/page?ticket=ST-" + P("ST-1234567-abc") + "&lang=en"},
      {"Location", "/user/x/login/bob", "/user/x/login/" + P("bob")},
      {"X-Note", "free text with jo@example.com", "free text with " + Mail("jo@example.com")},
      {"X-Bad-Url", "http://[::1/?token=abc", "http://[::1/?token=" + P("abc")},
      // A stray byte: the whole value still goes, the byte outside stays.
      {"X-Trace", "\xfe token=abc\xff" "def; ok", "\xfe token=" + P("abc\xff" "def") + "; ok"},
      {"Accept", "text/html", "text/html"},
      // Names are lower-cased and matched as Unicode folds them.
      {"Set-Coo\u212Aie", "sid=abc; Path=/", "sid=" + P("abc") + "; Path=/"},
      {"X-Se\u017F\u017Fion", "v", P("v")},
  };
  Redactor r(kKey);
  for (const HeaderCase& c : cases) {
    capture::Flow f = request("https://example.com/");
    f.Req.Header.add(c.name, c.value);
    f.Resp.Header.add(c.name, c.value);
    capture::Flow out = r.Flow(f);
    EXPECT_EQ(out.Req.Header.get(c.name), c.want) << c.name << ": " << c.value;
    EXPECT_EQ(out.Resp.Header.get(c.name), c.want) << c.name << ": " << c.value;
    EXPECT_EQ(r.Flow(out).Req.Header, out.Req.Header) << c.name << ": redacting twice";
  }
  // Several values keep their order; names their spelling.
  capture::Flow f = request("https://example.com/");
  f.Resp.Header.add("Set-Cookie", "a=1");
  f.Resp.Header.add("Set-Cookie", "b=2");
  f.Resp.Header.add("X-Harmless", "v");
  capture::Flow out = r.Flow(f);
  ASSERT_EQ(out.Resp.Header.fields().size(), 2u);
  EXPECT_EQ(out.Resp.Header.fields()[0].values, (std::vector<std::string>{"a=" + P("1"), "b=" + P("2")}));
  EXPECT_EQ(out.Resp.Header.fields()[1].name, "X-Harmless");
}

TEST(RedactFlow, Bodies) {
  Redactor r(kKey);
  struct BodyCase {
    std::string name;
    std::string body;
    bool truncated;
    std::string want;
  };
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xd8", 18);
  const std::vector<BodyCase> cases = {
      {"json", R"({"user":"jo","password":"pw","n":1})", false,
       R"({"user":")" + P("jo") + R"(","password":")" + P("pw") + R"(","n":1})"},
      {"form", "username=jo&password=pw&remember=1", false, "username=" + P("jo") + "&password=" + P("pw") + "&remember=1"},
      {"binary, nothing to replace", png, false, png},
      {"binary, last bytes kept", png + " token=abc \xe2\x82", false, png + " token=" + P("abc") + " \xe2\x82"},
      {"binary tail after a secret", "email=jo@example.com\xff\xfe\xfd", false, "email=" + P("jo@example.com\xff\xfe\xfd")},
      {"binary tail kept", "mail jo@example.com \xff\xfe\xfd", false, "mail " + Mail("jo@example.com") + " \xff\xfe\xfd"},
      {"cut inside a character", "token=abc x \xe2\x82", true, "token=" + P("abc") + " x "},
      {"cut inside a four-byte character", "jo@example.com \xf0\x9f\x98", true, Mail("jo@example.com") + " "},
      {"cut, but the stray byte is not at the cut", "token=abc \xff x", true, "token=" + P("abc") + " \xff x"},
      {"multipart upload",
       "--b\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\nsession=s3cr3t by jo@example.com\r\n--b\r\n"
       "Content-Type: image/jpeg\r\n\r\n\xff\xd8\xff\xe0 password=x\r\n--b--\r\n",
       false,
       "--b\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\nsession=" + P("s3cr3t") + " by " +
           Mail("jo@example.com") + "\r\n--b\r\nContent-Type: image/jpeg\r\n\r\n\xff\xd8\xff\xe0 password=" + P("x") +
           "\r\n--b--\r\n"},
      {"empty", "", true, ""},
  };
  for (const BodyCase& c : cases) {
    capture::Flow f = request("https://example.com/");
    f.Req.Body = c.body;
    f.Req.BodyTruncated = c.truncated;
    f.Resp.Body = c.body;
    f.Resp.BodyTruncated = c.truncated;
    capture::Flow out = r.Flow(f);
    EXPECT_EQ(out.Req.Body, c.want) << c.name;
    EXPECT_EQ(out.Resp.Body, c.want) << c.name;
    EXPECT_EQ(out.Resp.BodyTruncated, c.truncated) << c.name;
  }
}

// A body cut inside a character whose stray byte lies before the cut, and
// a header value that parses as a URL only once its secret is masked.
TEST(RedactFlow, RedactingTwiceChangesNothing) {
  Redactor r(kKey);
  capture::Flow f = request("https://example.com/");
  f.Resp.Body = "password=\xff abc\xe2\x82";
  f.Resp.BodyTruncated = true;
  f.Req.Header.add("X-Next", "/a b?token=x\x01");
  capture::Flow once = r.Flow(f);
  EXPECT_EQ(once.Resp.Body, "password=" + P("\xff") + " abc");
  EXPECT_EQ(once.Req.Header.get("X-Next"), "/a%20b?token=" + P("x\x01"));
  EXPECT_EQ(r.Flow(once), once);
}

TEST(RedactFlow, CopiesAndKeepsTheRest) {
  Redactor r(kKey);
  capture::Flow f = request("https://example.com/a?token=abc");
  f.ID = 42;
  f.Started = base::Time::fromUnix(1700000000, 5);
  f.Duration = std::chrono::milliseconds(1500);
  f.Scheme = "https";
  f.ClientIP = "10.0.0.1";
  f.ServerIP = "192.0.2.1";
  f.Error = "read tcp: reset after sending user=alice";
  f.Req.Proto = "HTTP/1.1";
  f.Resp.StatusCode = 302;
  f.Resp.Proto = "HTTP/1.1";
  f.Timing.Wait = std::chrono::milliseconds(7);
  f.ReplayedFrom = 3;
  const capture::Flow before = f;

  capture::Flow out = r.Flow(f);
  EXPECT_EQ(f, before);
  EXPECT_EQ(out.Error, "read tcp: reset after sending user=" + P("alice"));
  EXPECT_EQ(out.Req.URL->string(), "https://example.com/a?token=" + P("abc"));
  capture::Flow same = out;
  same.Error = f.Error;
  same.Req.URL = f.Req.URL;
  EXPECT_EQ(same, f);

  std::vector<capture::FlowPtr> list = {std::make_shared<capture::Flow>(f), nullptr};
  auto copies = r.Flows(list);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(*copies[0], out);
  EXPECT_EQ(copies[1], nullptr);
}

// A request URL that did not parse gets every URL rule that works on text;
// a text that is no URL at all is not written.
TEST(RedactFlow, URLTextThatDidNotParse) {
  const std::vector<Case> cases = {
      {"password and a bad escape", "https://admin:Pa55word@10.0.0.5/50%off?x=1",
       "https://" + P("admin:Pa55word") + "@10.0.0.5/50%off?x=1"},
      {"password and a bad escape further on", "https://bob:s3cretpw@intranet/%zz/a?b#c",
       "https://" + P("bob:s3cretpw") + "@intranet/%zz/a?b#c"},
      {"user name only", "http://alice@h/%zz", "http://" + P("alice") + "@h/%zz"},
      {"an @ in the password", "http://bob:p@ss@h/%zz", "http://" + P("bob:p@ss") + "@h/%zz"},
      {"no path", "ftp://bob:pw@h%zz", "ftp://" + P("bob:pw") + "@h%zz"},
      {"sensitive query key", "https://h/50%off?user=alice&q=1", "https://h/50%off?user=" + P("alice") + "&q=1"},
      {"bare mail in the query", "https://h/%zz?jo@example.com", "https://h/%zz?" + base::queryEscape(Mail("jo@example.com"))},
      {"fragment", "https://h/%zz#access_token=abc", "https://h/%zz#access_token=" + P("abc")},
      {"path", "/user/x/login/bob%zz", "/user/x/login/" + P("bob%zz")},
      {"@ only after the authority", "https://h/%zz/jo@example.com", "https://h/%zz/" + Mail("jo@example.com")},
      {"no structure", "admin Pa55word@10.0.0.5/%zz", ""},
      {"no scheme", "://bob:pw@h/", ""},
  };
  Redactor r(kKey);
  for (const Case& c : cases) {
    ASSERT_FALSE(base::Url::parse(c.in)) << c.name;
    capture::Flow f;
    f.Req.Method = "GET";
    f.Req.RawURL = c.in;
    capture::Flow out = r.Flow(f);
    EXPECT_FALSE(out.Req.URL.has_value()) << c.name;
    EXPECT_EQ(out.Req.RawURL, c.want) << c.name;
    EXPECT_EQ(r.Flow(out).Req.RawURL, out.Req.RawURL) << c.name << ": redacting twice";
  }
}

}  // namespace
}  // namespace pelwin::exporter
