// What the redactor's sources share: the names that mark a value as secret,
// the character classes the passes read, the groups of one match, the
// compiled expressions, the pre-tests and hand matchers, and the passes over
// the syntaxes that name a secret by their markup rather than
// by a key=value pair (markup.cc): URL user information in free text, JSON
// members inside JSON strings, HTML form fields and meta tags, XML elements
// and the parts of a multipart form.
#pragma once

#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace pelwin::exporter::redaction {

// The names whose values are secret or personal: any name that holds one of
// the words, or exactly one of the names after them.
#define PELWIN_SENSITIVE_NAMES                                                                         \
  "[\\w\\-]*(?:token|passw|pwd|secret|csrf|session|ticket|credential|api[_\\-]?key|securitykey|"     \
  "samlre(?:sponse|quest)|signature)[\\w\\-]*|user(?:[_\\-]?(?:name|id))?|login(?:[_\\-]?id)?|e?mail|" \
  "lt|execution|auth|assertion|(?:first|last|full)[_\\-]?name|owner|author"

// The placeholders and the domain placeholder addresses live under; the
// domain is reserved, so a placeholder address can never reach anybody.
constexpr std::string_view kPrefix = "REDACTED-";
constexpr std::string_view kMailDomain = "redacted.invalid";

// The groups of one match; the form-field expression has the most.
using Groups = std::array<re2::StringPiece, 17>;

inline std::string_view view(const re2::StringPiece& p) {
  return p.data() == nullptr ? std::string_view() : std::string_view(p.data(), p.size());
}
inline re2::StringPiece piece(std::string_view t, size_t from, size_t to) { return {t.data() + from, to - from}; }

inline bool asciiWord(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
}
inline bool asciiLetter(char c) {
  auto u = static_cast<unsigned char>(c | 0x20);
  return u >= 'a' && u <= 'z';
}
inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A whole text that is already a placeholder: an optional ticket kind
// ("ST-", "PGTIOU-", ...), the prefix, eight lower-case hexadecimal digits
// and optionally "@" and the mail domain.
bool isPlaceholder(std::string_view v);

// Whether a whole name is one of the sensitive names, as the key expression
// of this encoding reads it (case folded as it folds). The answers are kept
// per thread: a body names the same few members over and over.
bool sensitiveName(const RE2& sensitiveKey, bool latin1, std::string_view name);

// A value in free text ends before a ":", "," or "." that ends the text or
// stands before a blank: the punctuation of a sentence that quotes a URL.
// 1 when the value that ends the match at `end` of `t` ends with such a
// character, else 0.
inline size_t sentenceEnd(std::string_view t, size_t end, std::string_view value) {
  if (value.empty()) return 0;
  char c = value.back();
  if (c != ':' && c != ',' && c != '.') return 0;
  return end == t.size() || blank(t[end]) ? 1 : 0;
}

// --- the expressions (passes.cc) ---

// One set of the text expressions, compiled for one encoding.
struct Passes {
  explicit Passes(bool latin1);
  bool latin1;
  RE2 sensitiveKey, ticket, jwt, authScheme, loginPath, userinfo, formField, xmlElement, multipart;
};
struct Expressions {
  Expressions() : utf8(false), latin1(true) {}
  Passes utf8;
  Passes latin1;
};
// Compiled once, on first use.
const Expressions& expressions();
// The set for `s`: UTF-8 when it is valid UTF-8, else Latin-1.
const Passes& passesFor(std::string_view s);

// Ends the program with `what` on the standard error: for the failures that
// leave no export that could be called redacted (expressions that do not
// compile, a digest or random source that fails).
[[noreturn]] void die(const char* what);

// --- the literal pre-tests and hand matchers (matchers.cc) ---

// Whether a text may hold a match of the ticket, authentication scheme,
// three-part token or login path expression: false only when it cannot.
bool mayHoldTicket(std::string_view s);
bool mayHoldScheme(std::string_view s, bool latin1);
bool mayHoldJWT(std::string_view s);
bool mayHoldLoginPath(std::string_view s);

// The length of the "scheme:" a text begins with, as a URL would read it;
// 0 when there is none.
size_t schemeLength(std::string_view s);

// The leftmost match at or after `pos` of the passes matched by hand: a
// key=value pair and a JSON member whose names are sensitive (groups as in
// the expressions they stand for), and an e-mail address. `abutting` is set
// when an address begins right where the one before it ended.
bool nextKeyValue(const RE2& sensitiveKey, bool latin1, std::string_view t, size_t pos, Groups& g);
bool nextMember(const RE2& sensitiveKey, bool latin1, std::string_view t, size_t pos, Groups& g);
bool nextEmail(std::string_view t, size_t pos, Groups& g, bool& abutting);

// Whether `t` is the start of a UTF-8 character cut short.
bool incompleteCharacter(std::string_view t);

// --- the passes over markup (markup.cc) ---

// The expressions: the scheme and "//" (or "\/\/", as JSON may write them)
// before the user information, which runs to the last "@" of the
// authority; an <input> whose name is sensitive or whose type is password
// with its value, and a <meta> whose name is sensitive with its content,
// the attributes in any order and quoting; an XML element with a sensitive
// local name and its text (blanks around it kept, CDATA unwrapped); the
// content of a multipart part whose name is sensitive, up to the next
// boundary line or the end of a cut body.
std::string userinfoExpression();
std::string formFieldExpression();
std::string xmlElementExpression();
std::string multipartExpression();

// Cheap tests that tell when an expression cannot match: each looks for
// what every match must contain. One bit for each test that found it.
enum MarkupTrigger : unsigned {
  kUserinfoTrigger = 1,       // a "//" after a colon, an "@" in the authority
  kFormFieldTrigger = 2,      // "<input" or "<meta" before a blank
  kXMLElementTrigger = 4,     // a closing tag with a sensitive local name
  kMultipartTrigger = 8,      // "form-data"
  kEscapedMemberTrigger = 16, // a quote after a backslash
  kAllTriggers = 31
};
// `pairs` gets a bit for each test whose pair of bytes `s` holds at all,
// found or not (all of them once all tests are found).
unsigned markupTriggers(const RE2& sensitiveKey, bool latin1, std::string_view s, unsigned& pairs);

// The group of a form-field match that holds the value; none for none.
std::string_view formFieldValue(const Groups& g, int groups);

// A JSON member with a sensitive name and a string value inside JSON text
// that is itself the content of a JSON string, at any depth of escaping:
// at depth d, the quotes of the member are written after 2^d-1
// backslashes. The leftmost match at or after `pos`: group 1 the character
// before the member (none at the start of the text), the name and the
// value's opening quote; group 2 the value as written; group 3 its closing
// quote. `depth` is set to d.
bool nextEscapedMember(const RE2& sensitiveKey, bool latin1, std::string_view t, size_t pos, Groups& g, int& depth);

// A JSON string's content with one level of escapes read: what the
// content of a string inside it is as its own JSON text writes it.
// Escapes that do not read (a lone surrogate, an unknown letter) stay.
std::string jsonUnescape(std::string_view s);

}  // namespace pelwin::exporter::redaction
