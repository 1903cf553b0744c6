// The redactor's text passes against the plain reference that applies the
// expressions one after the other with RE2: on texts made of the pieces
// that start, end and break matches, on the redaction fuzz corpus and on
// every text of the suite's HAR files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/quote.h"
#include "export/export.h"
#include "source/har/har.h"
#include "support/redact_reference.h"

namespace pelwin::exporter {
namespace redact_reference_test {

const Redactor::Key kKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                            0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};

// Compares the two on each text; the first few differences are shown whole.
class Comparison {
 public:
  void check(const std::string& text, std::string_view from) {
    ++texts_;
    auto want = reference_.Text(text);
    if (!want) return;
    std::string got = fast_.Text(text);
    if (got == *want) return;
    if (++differences_ <= 5) {
      ADD_FAILURE() << from << ": " << base::quote(text) << "\n  redactor:  " << base::quote(got)
                    << "\n  reference: " << base::quote(*want);
    }
  }
  ~Comparison() { EXPECT_EQ(differences_, 0) << "of " << texts_ << " texts"; }
  size_t texts() const { return texts_; }

 private:
  Redactor fast_{kKey};
  testing::ReferenceRedactor reference_{kKey};
  size_t texts_ = 0, differences_ = 0;
};

// What starts a match, ends one, or sits where a hand-written matcher or a
// skipped pass could go wrong: delimiters, placeholders, escapes at several
// depths, case folding beyond ASCII, bytes that are no UTF-8.
const std::vector<std::string> kPieces = {
    "password=", "token=", "user=", "PassWord=", "pa\u017F\u017Fword=", "api\u212Aey=", "x_csrf_token=", "lt=", "a", "b",
    "&", "?", ";", " ", "\t", "\n", "\r\n", "\"", "'", "(", ")", ">", "<", "=", ":", ",", ".", ". ", ": ", "#", "/",
    "ST-", "TGT-", "TGC-", "PGT-", "PGTIOU-", "PT-", "1234567", "abcdef", "-", "_", "REDACTED-", "0123abcd",
    "@redacted.invalid", "eyJ", "eyJhbGciOi", ".eyJzdWIiOi.", "sig", "Bearer ", "basic\t", "NEGOTIATE ", "digest  ",
    "x@", "jo@example.com", "@example.com", "a.b", ".cc", "+", "{\"password\":\"", "{\"email\" : \"", "\"}", "\",",
    "\\", "\\\"", "\\\\", "\\\\\\\"", "\"token\": \"", "\\\"password\\\":\\\"", "\\\"user\\\" :\\\"", "\\\\\\\"secret\\\\\\\":\\\\\\\"",
    "\\\\\\\\\\\\\\\"", "{\\\"", "\\\"}", "<input ", "<INPUT\t", "type=password ", "type=\"password\"", "name=\"csrf\" ",
    "name=token", "name=\\\"lt\\\" ", "value=\"", "value='", "value=", "value=\\\"", "/>", "\\/>", "<meta ", "content=\"",
    "name=csrf-token", "<password>", "</password>", "<cas:user>", "</cas:user>", "</ns:Token >", "<![CDATA[", "]]>",
    "<user id=\"1\">", "</user>", "Content-Disposition: form-data; name=\"token\"\r\n\r\n",
    "content-disposition:form-data;name=\"password\"; filename=\"f\"\n", "Content-Type: text/plain\r\n", "\r\n--b",
    "\n--", "https://", "http://u:p@", "https:\\/\\/", "://", "host", "@", "/user/x/login/", "bob", "\xc3\xa9", "\xff",
    "\xe2\x82", "\xc5", "\xbf", "session_id=", "owner=", "firstName=", "SAMLResponse=", "execution=",
};

TEST(RedactReference, TextsMadeOfTriggers) {
  Comparison c;
  std::mt19937 rng(46);
  std::uniform_int_distribution<size_t> piece(0, kPieces.size() - 1), count(1, 12);
  for (int i = 0; i < 25000; ++i) {
    std::string text;
    for (size_t k = count(rng); k > 0; --k) text += kPieces[piece(rng)];
    c.check(text, "generated");
  }
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The inputs kept in the suite: the redaction fuzz corpus and its
// reproductions, and every text of the HAR files.
TEST(RedactReference, KeptInputs) {
  Comparison c;
  for (const char* dir : {"fuzz/corpus/redact", "fuzz/repro/redact"}) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::string in = readFile(e.path());
      c.check(in, e.path().string());
      // The harness reads one text per line.
      for (size_t start = 0; start < in.size();) {
        size_t nl = in.find('\n', start);
        c.check(in.substr(start, nl - start), e.path().string());
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
  }
  for (const auto& e : std::filesystem::directory_iterator("fixtures/har")) {
    if (e.path().extension() != ".har") continue;
    auto read = har::Import(e.path().string());
    ASSERT_TRUE(read) << e.path();
    for (const capture::Flow& f : *read) {
      c.check(f.Error, "error");
      c.check(f.Req.URL ? f.Req.URL->string() : f.Req.RawURL, "url");
      for (const capture::Message* m : {&f.Req, &f.Resp}) {
        c.check(m->Body, "body");
        for (const auto& field : m->Header.fields()) {
          for (const std::string& v : field.values) c.check(v, "header");
        }
      }
    }
  }
  EXPECT_GT(c.texts(), 700u);
}

}  // namespace redact_reference_test
}  // namespace pelwin::exporter
