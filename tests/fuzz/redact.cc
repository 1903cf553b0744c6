// The redactor. The input is a free text, a URL, a header value and a
// body, one per line (the body takes the rest). The text passes give what
// the plain reference gives that applies each expression with RE2 in turn;
// redacting a flow twice gives what redacting it once gave; a secret
// planted where every export must catch it is gone from the result, also
// where it stands beside a flow whose redaction masked it; a redacted URL
// prints as a text that reads back as the same URL, so an exported file
// redacts alike when it is exported again.
#include <memory>
#include <string>

#include "base/url.h"
#include "export/export.h"
#include "fuzz.h"
#include "support/redact_reference.h"
#include "support/url.h"

namespace {

using namespace pelwin;

constexpr std::string_view kSecret = "Zq8Xw3Vb7Kp2";

constexpr exporter::Redactor::Key kKey{7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5, 2};

const exporter::Redactor& redactor() {
  static const exporter::Redactor r(kKey);
  return r;
}

const testing::ReferenceRedactor& reference() {
  static const testing::ReferenceRedactor r(kKey);
  return r;
}

void sameAsReference(std::string_view text) {
  auto want = reference().Text(text);
  if (!want) return;
  fuzz::check(redactor().Text(text) == *want, "the text passes give what the reference gives", text, *want);
}

bool leaks(std::string_view s) { return s.find(kSecret) != std::string_view::npos; }

void noLeak(const capture::Flow& f) {
  fuzz::check(!leaks(f.Error) && !leaks(f.Req.Body) && !leaks(f.Resp.Body) && !leaks(f.Req.RawURL) &&
                  !(f.Req.URL && leaks(f.Req.URL->string())),
              "a planted secret is gone");
  for (const base::Header* h : {&f.Req.Header, &f.Resp.Header}) {
    for (const auto& field : h->fields()) {
      for (const std::string& v : field.values) fuzz::check(!leaks(v), "a planted secret is gone from a header", v);
    }
  }
}

capture::Flow flowOf(std::string_view text, std::string_view url, std::string_view header, std::string_view body) {
  capture::Flow f;
  f.ID = 1;
  f.Req.Method = "GET";
  f.Error = std::string(text);
  if (auto u = base::Url::parse(url)) {
    f.Req.URL = std::move(*u);
  } else {
    f.Req.RawURL = std::string(url);
  }
  for (const char* name : {"Cookie", "Authorization", "X-Api-Key", "Referer", "X-Note"}) {
    f.Req.Header.add(name, std::string(header));
  }
  for (const char* name : {"Set-Cookie", "Location"}) f.Resp.Header.add(name, std::string(header));
  f.Req.Body = std::string(body);
  f.Resp.Body = std::string(body);
  f.Resp.BodyTruncated = true;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const exporter::Redactor& r = redactor();
  std::string_view in = fuzz::text(data, size);
  auto parts = fuzz::split(in, '\n', 4);
  parts.resize(4);
  const auto [text, url, header, body] = std::tie(parts[0], parts[1], parts[2], parts[3]);

  std::string once = r.Text(in);
  fuzz::check(r.Text(once) == once, "redacting a text twice gives what redacting it once gave", in, once);
  sameAsReference(in);
  for (std::string_view part : parts) sameAsReference(part);

  capture::Flow f = flowOf(text, url, header, body);
  capture::Flow first = r.Flow(f);
  capture::Flow second = r.Flow(first);
  fuzz::check(second == first, "redacting a flow twice gives what redacting it once gave", in);

  if (first.Req.URL) {
    std::string printed = first.Req.URL->string();
    auto back = base::Url::parse(printed);
    fuzz::check(back && testing::sameURL(*back, *first.Req.URL), "a redacted URL reads back as itself", in, printed);
    fuzz::check(r.URL(*back)->string() == printed, "a redacted URL read back redacts as itself", printed);
  }

  if (leaks(in)) return 0;
  const std::string s(kSecret);
  fuzz::check(!leaks(r.Text(std::string(text) + " password=" + s + " ")), "a password after a key is masked", text);
  fuzz::check(!leaks(r.Text(std::string(text) + " Bearer " + s + " ")), "a bearer credential is masked", text);
  const std::string part = "\r\n--b\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + s + "\r\n--b--\r\n";
  for (const std::string& planted :
       {" <input name=\"q\" type=password value=\"" + s + "\"> ", " <cas:user>" + s + "</cas:user> ",
        R"( {"got":"{\"password\":\")" + s + R"(\"}"} )", " http://bob:" + s + "@host/ ", part}) {
    std::string t = std::string(text) + planted;
    fuzz::check(!leaks(r.Text(t)), "a secret named by its markup is masked", t);
  }
  capture::Flow planted = flowOf(std::string(text) + " token=" + s + " ", url, "", std::string(body) + " token=" + s + " ");
  planted.Req.Header = {};
  planted.Req.Header.add("Cookie", "sid=" + s);
  planted.Req.Header.add("Authorization", "Basic " + s);
  planted.Req.Header.add("X-Csrf-Token", s);
  if (planted.Req.URL) {
    base::Url& u = *planted.Req.URL;
    // Whole under a sensitive key, also where a pass changed part of it, and
    // in a part without "=".
    u.raw_query += (u.raw_query.empty() ? "" : "&") + std::string("password=") + s + "&secret=" + s +
                   "+me@x.com&" + s + "@example.com";
    if (!u.host.empty()) u.user = base::Userinfo{.username = "bob", .password = s, .has_password = true};
  } else {
    planted.Req.RawURL = "https://bob:" + s + "@h/%zz" + std::string(url);
  }
  noLeak(r.Flow(planted));

  // A cookie's value, masked in one flow's header, is masked in another
  // flow's texts too.
  auto masked = std::make_shared<capture::Flow>(flowOf("", "https://h/", "", ""));
  masked->Req.Header.add("Cookie", "sid=" + s);
  auto quoting = std::make_shared<capture::Flow>(
      flowOf(std::string(text) + " " + s + " ", url, std::string(header) + " " + s, std::string(body) + " " + s + " "));
  quoting->ID = 2;
  exporter::Prepared p = exporter::Prepare(std::vector<capture::FlowPtr>{masked, quoting}, true);
  for (const capture::FlowPtr& f : p.Flows) noLeak(*f);
  for (const diag::Issue& i : p.Issues) {
    fuzz::check(!leaks(i.Title) && !leaks(i.Detail) && !leaks(i.Hint) && !leaks(i.Key), "a known value is gone from the findings",
                i.Detail);
  }
  return 0;
}
