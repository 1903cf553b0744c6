// A redacted export through the built executable, of a capture that holds a
// planted secret in every syntax that names one, in error texts and in what
// the findings quote: no export (HAR, Markdown, HTML) holds any of them,
// and the same exports unredacted hold them all.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "source/har/har.h"
#include "support/process.h"
#include "support/result.h"
#include "support/tempdir.h"

namespace pelwin {
namespace redaction_test {

using testing::TempDir;

std::string json(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Entry {
  std::string method = "GET";
  std::string url;
  Headers request;
  std::string requestBody;
  int status = 200;
  Headers response;
  std::string responseBody;
  std::string error;
};

std::string headers(const Headers& h) {
  std::string out;
  for (const auto& [name, value] : h) {
    if (!out.empty()) out += ",";
    out += "{\"name\":" + json(name) + ",\"value\":" + json(value) + "}";
  }
  return "[" + out + "]";
}

std::string harOf(const std::vector<Entry>& entries) {
  std::string doc = R"({"log":{"version":"1.2","creator":{"name":"test","version":"1"},"entries":[)";
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    std::string post;
    if (!e.requestBody.empty()) post = R"(,"postData":{"mimeType":"","text":)" + json(e.requestBody) + "}";
    doc += fmt::format(
        R"({}{{"startedDateTime":"2024-05-01T10:00:{:02}.000Z","time":20,)"
        R"("request":{{"method":"{}","url":{},"httpVersion":"HTTP/1.1","headers":{}{}}},)"
        R"("response":{{"status":{},"httpVersion":"HTTP/1.1","headers":{},"content":{{"size":{},"text":{}}}}},)"
        R"("timings":{{"send":0,"wait":10,"receive":1}}{}}})",
        i > 0 ? "," : "", i, e.method, json(e.url), headers(e.request), post, e.status, headers(e.response),
        e.responseBody.size(), json(e.responseBody), e.error.empty() ? "" : ",\"_error\":" + json(e.error));
  }
  return doc + "]}}";
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A secret planted in the capture, and whether the reports, which quote
// URLs, error texts and findings but no bodies or headers, show it.
struct Planted {
  std::string value;
  bool inReports;
};

TEST(RedactedExport, HoldsNoPlantedSecret) {
  const std::vector<Planted> planted = {
      {"PlantJsonUser", false},      {"PlantJsonPass", false},       {"PlantHtmlPass", false},
      {"PlantHtmlCsrf", false},      {"PlantMetaCsrf", false},       {"PlantSessionCookie", false},
      {"PlantUrlPassword", true},    {"PlantCasUser", false},        {"PlantPgtIou", false},
      {"PlantProxyTicket", false},   {"PlantMultipartPass", false},  {"PlantMultipartToken", false},
      {"PlantXmlPass", false},       {"PlantApiKey", true},          {"PlantJarCookie", true},
      {"PlantErrorToken", true},     {"PlantEchoedSecret", true},
  };
  const std::string part = "--b\r\nContent-Disposition: form-data; name=\"";
  const std::vector<Entry> entries = {
      // A login form posted as multipart, the session cookie it sets, and
      // a page that echoes the cookie and carries the next form.
      {.method = "POST",
       .url = "https://app.example.com/login",
       .request = {{"Content-Type", "multipart/form-data; boundary=b"}},
       .requestBody = part + "username\"\r\n\r\njo\r\n" + part + "password\"\r\n\r\nPlantMultipartPass\r\n" + part +
                      "token\"\r\n\r\nPlantMultipartToken\r\n--b--\r\n",
       .response = {{"Set-Cookie", "session=PlantSessionCookie; Path=/; Secure"}}},
      {.url = "https://app.example.com/home",
       .request = {{"Cookie", "session=PlantSessionCookie; prefs=dark"}},
       .response = {{"Content-Type", "text/html"}},
       .responseBody = "<html><head><meta name=\"csrf-token\" content=\"PlantMetaCsrf\"></head><body>"
                       "<p>session=PlantSessionCookie; prefs=dark</p><form>"
                       "<input type=\"hidden\" name=\"csrf_token\" value=\"PlantHtmlCsrf\">"
                       "<input value='PlantHtmlPass' type='password' name='pw'></form></body></html>"},
      // An API that answers with JSON text inside a JSON string.
      {.url = "https://api.example.com/v1/echo",
       .response = {{"Content-Type", "application/json"}},
       .responseBody = R"({"got":"{\"user\":\"PlantJsonUser\",\"password\":\"PlantJsonPass\"}"})"},
      // A SOAP call with a password element, and a CAS validation with the
      // user's login, a proxy-granting ticket's IOU and a proxy ticket.
      {.method = "POST",
       .url = "https://soap.example.com/ws",
       .requestBody = "<Envelope><Header><password>PlantXmlPass</password></Header></Envelope>"},
      {.url = "https://cas.example.com/cas/serviceValidate?service=https%3A%2F%2Fapp.example.com%2F",
       .response = {{"Content-Type", "text/xml"}},
       .responseBody = "<cas:serviceResponse><cas:authenticationSuccess><cas:user>PlantCasUser</cas:user>"
                       "<cas:proxyGrantingTicket>PGTIOU-84-PlantPgtIou</cas:proxyGrantingTicket>"
                       "</cas:authenticationSuccess></cas:serviceResponse> proxy ticket PT-5-PlantProxyTicket issued"},
      // A cookie the jar holds, and a request without it whose URL carries
      // a key: the finding quotes both.
      {.url = "https://shop.example.com/a", .response = {{"Set-Cookie", "pref=PlantJarCookie; Path=/"}}},
      {.url = "https://shop.example.com/b?api_key=PlantApiKey"},
      // Failures whose texts quote a URL with a password, a pair before a
      // colon, and a value masked as a cookie elsewhere.
      {.url = "https://intranet.example.com/x", .status = 0,
       .error = "dial tcp: connect failed for http://u:PlantUrlPassword@intranet/x"},
      {.url = "https://api.example.com/v1/items", .status = 502,
       .error = "upstream said token=PlantErrorToken: refused"},
      {.url = "https://app.example.com/keep", .request = {{"Cookie", "sid=PlantEchoedSecret"}}},
      {.url = "https://app.example.com/lost", .status = 0, .error = "lost PlantEchoedSecret on the way"},
  };
  TempDir dir;
  const std::string in = dir / "capture.har";
  std::ofstream(in, std::ios::binary) << harOf(entries);
  ASSERT_OK(har::Import(in));

  for (bool redact : {true, false}) {
    for (std::string name : {"out.har", "out.md", "out.html"}) {
      std::vector<std::string> args = {testing::pelwinBin(), "export"};
      if (!redact) args.push_back("-no-redact");
      args.push_back(in);
      args.push_back(dir / name);
      auto r = testing::run(args, {{"XDG_CONFIG_HOME", dir / "cfg"}});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string out = readAll(dir / name);
      const bool har = name.ends_with(".har");
      for (const Planted& p : planted) {
        bool found = out.find(p.value) != std::string::npos;
        if (redact) {
          EXPECT_FALSE(found) << p.value << " in the redacted " << name;
        } else if (har || p.inReports) {
          EXPECT_TRUE(found) << p.value << " missing from the unredacted " << name;
        }
      }
      if (redact && har) {
        // What is no secret stays readable, and one value shows as one
        // placeholder wherever it stands.
        auto all = [&](const std::string& re) {
          std::vector<std::string> found;
          std::regex e(re);
          for (auto it = std::sregex_iterator(out.begin(), out.end(), e); it != std::sregex_iterator(); ++it) {
            found.push_back((*it)[1].str());
          }
          return found;
        };
        const std::string P = "(REDACTED-[0-9a-f]{8})";
        for (const std::string& re : std::vector<std::string>{
                 "session=" + P + "; prefs=", "sid=" + P, "lost " + P + " on the way", "api_key=" + P + R"re((?:"|: jar))re",
                 "(PGTIOU-)REDACTED-", "http://" + P + "@intranet/x", "token=" + P + ": refused",
                 R"re((content=\\"REDACTED-[0-9a-f]{8}\\"\\u003e))re"}) {
          EXPECT_FALSE(all(re).empty()) << re;
        }
        for (const std::string& re :
             std::vector<std::string>{"session=" + P + "; prefs=", "api_key=" + P + R"re((?:"|: jar))re"}) {
          std::vector<std::string> found = all(re);
          EXPECT_GE(found.size(), 2u) << re;
          for (const std::string& f : found) EXPECT_EQ(f, found.front()) << re;
        }
        const std::vector<std::string> sid = all("sid=" + P);
        ASSERT_EQ(sid.size(), 1u);
        for (const std::string& f : all("lost " + P + " on the way")) EXPECT_EQ(f, sid.front());
        ASSERT_OK(har::Import(dir / name));
      }
    }
  }
}

}  // namespace redaction_test
}  // namespace pelwin
