#include "support/redact_reference.h"

#include <openssl/sha.h>

#include <re2/re2.h>

#include <functional>
#include <vector>

#include "base/utf8.h"

namespace pelwin::testing {
namespace {

using re2::RE2;
using re2::StringPiece;

const std::string kNames =
    R"re([\w\-]*(?:token|passw|pwd|secret|csrf|session|ticket|credential|api[_\-]?key|securitykey|)re"
    R"re(samlre(?:sponse|quest)|signature)[\w\-]*|user(?:[_\-]?(?:name|id))?|login(?:[_\-]?id)?|e?mail|)re"
    R"re(lt|execution|auth|assertion|(?:first|last|full)[_\-]?name|owner|author)re";

// In the order the passes run.
const std::string kUserinfo = R"re(([A-Za-z][A-Za-z0-9+.\-]*:(?:\\?/){2})([^\s/?#"'<>]+)@)re";
const std::string kTicket = R"re(\b(ST|TGT|TGC|PGT|PGTIOU|PT)-[A-Za-z0-9][A-Za-z0-9._\-]{5,})re";
const std::string kJWT = R"re(\beyJ[\w\-]{5,}\.[\w\-]{5,}\.[\w\-]*)re";
const std::string kAuthScheme = R"re((?i)\b(bearer|basic|negotiate|digest)(\s+)([A-Za-z0-9._~+/=\-]{8,}))re";
const std::string kKeyValue = R"re((?i)(^|[?&;\s"'(>])()re" + kNames + R"re()=([^&#;\s"'<>)]*))re";
const std::string kMember = R"re((?i)("(?:)re" + kNames + R"re()"\s*:\s*")((?:[^"\\]|\\.)*)("))re";
// (the JSON members inside JSON strings are built per depth below)
std::string formField() {
  const std::string value = R"re((?:"[^"]*"|'[^']*'|\\"[^"\\]*\\"|[^\s"'=<>`\\]+))re";
  const std::string groups = R"re((?:"([^"]*)"|'([^']*)'|\\"([^"\\]*)\\"|([^\s"'=<>`\\]+)))re";
  const std::string other = R"re((?:\s+[^\s"'<>/=\\]+(?:\s*=\s*)re" + value + ")?)";
  auto quoted = [](const std::string& x) {
    return "(?:\"(?:" + x + ")\"|'(?:" + x + ")'|\\\\\"(?:" + x + ")\\\\\"|(?:" + x + "))";
  };
  const std::string end = "(?:" + other + R"re()*\s*(?:\\?/)?>)re";
  const std::string inputCond = R"re(\s+(?:name\s*=\s*)re" + quoted(kNames) + R"re(|type\s*=\s*)re" + quoted("password") + ")";
  const std::string metaCond = R"re(\s+name\s*=\s*)re" + quoted(kNames);
  const std::string inputValue = R"re(\s+value\s*=\s*)re" + groups;
  const std::string metaValue = R"re(\s+content\s*=\s*)re" + groups;
  auto tag = [&](const std::string& name, const std::string& a, const std::string& b) {
    return "<" + name + "(?:" + other + ")*?" + a + "(?:" + other + ")*?" + b + end;
  };
  return "(?i)" + tag("input", inputCond, inputValue) + "|" + tag("input", inputValue, inputCond) + "|" +
         tag("meta", metaCond, metaValue) + "|" + tag("meta", metaValue, metaCond);
}
const std::string kXMLName = R"re((?:[\w.\-]+:)?(?:)re" + kNames + ")";
const std::string kXMLElement = "(?i)<" + kXMLName +
                                R"re((?:\s[^<>]*)?>\s*(?:<!\[CDATA\[((?s:.*?))\]\]>|([^<]*?))\s*</)re" + kXMLName +
                                R"re(\s*>)re";
const std::string kMultipart =
    R"re((?i)(content-disposition[ \t]*:[ \t]*form-data[^\r\n]*;[ \t]*name[ \t]*=[ \t]*"(?:)re" + kNames +
    R"re()"[^\r\n]*\r?\n(?:[^\r\n]+\r?\n)*\r?\n)((?s:.*?))(?:\r?\n--|\z))re";
const std::string kLoginPath = R"re((/user/\w+/login/)([^/?#&\s"'<>]+))re";
const std::string kEmail = R"re(REDACTED-[0-9a-f]{8}@redacted\.invalid|[\w.+\-]+@[\w\-]+(?:\.[\w\-]+)*\.[A-Za-z]{2,})re";
const std::string kPlaceholder = R"re(^(?:ST-|TGT-|TGC-|PGT-|PGTIOU-|PT-)?REDACTED-[0-9a-f]{8}(?:@redacted\.invalid)?$)re";

RE2::Options options(bool latin1) {
  RE2::Options o;
  o.set_max_mem(int64_t{256} << 20);
  o.set_log_errors(false);
  if (latin1) o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

// Exactly n backslashes.
std::string backslashes(size_t n) {
  std::string out;
  for (; n > 0; n -= std::min<size_t>(n, 1000)) out += "\\\\{" + std::to_string(std::min<size_t>(n, 1000)) + "}";
  return out;
}

// JSON members at depths 1 to `depths` inside JSON strings, one
// alternative per depth, each with three groups (what stays before the
// value, the value, its closing quote) after the character before them.
std::string escapedMembers(int depths) {
  std::string re = "(?i)(^|[^\\\\])(?:";
  for (int d = 1; d <= depths; ++d) {
    const size_t q = (size_t{1} << d) - 1, b = size_t{1} << (d + 1);
    const std::string quote = backslashes(q) + "\"";
    if (d > 1) re += "|";
    re += "(" + quote + "(?:" + kNames + ")" + quote + R"re(\s*:\s*)re" + quote + ")";
    re += R"re(((?:[^"\\]|\\+[^"\\]|(?:)re" + backslashes(b) + ")*" + backslashes(b - 1) + "\")*(?:" + backslashes(b) + ")*)";
    re += "(" + quote + ")";
  }
  return re + ")";
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void utf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One level of JSON string escapes read; what does not read stays.
std::string unescape(std::string_view s) {
  auto unit = [&](size_t i) -> long {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    long u = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
      if (hex(s[k]) < 0) return -1;
      u = u * 16 + hex(s[k]);
    }
    return u;
  };
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const std::string_view simple = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
      if (size_t k = simple.find(s[i + 1]); k != std::string_view::npos) {
        out += to[k];
        i += 2;
        continue;
      }
      long u = unit(i);
      if (u >= 0xD800 && u <= 0xDBFF && unit(i + 6) >= 0xDC00 && unit(i + 6) <= 0xDFFF) {
        utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 6) - 0xDC00));
        i += 12;
        continue;
      }
      if (u >= 0 && !(u >= 0xD800 && u <= 0xDFFF)) {
        utf8(out, static_cast<unsigned long>(u));
        i += 6;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string_view str(const StringPiece& p) { return {p.data(), p.size()}; }

// Every match of `re` in `text` replaced by what `repl` makes of it; `repl`
// gets the text, the groups and where the match ends.
using Repl = std::function<std::string(std::string_view, const std::vector<StringPiece>&, size_t)>;
std::string replaceAll(const RE2& re, std::string_view text, const Repl& repl) {
  std::vector<StringPiece> g(re.NumberOfCapturingGroups() + 1);
  std::string out;
  size_t pos = 0, copied = 0;
  while (pos <= text.size() && re.Match(StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, g.data(),
                                        static_cast<int>(g.size()))) {
    size_t start = static_cast<size_t>(g[0].data() - text.data()), end = start + g[0].size();
    out.append(text.substr(copied, start - copied)).append(repl(text, g, end));
    copied = end;
    pos = end > start ? end : end + 1;
  }
  return out.append(text.substr(copied));
}

}  // namespace

struct ReferenceRedactor::Passes {
  explicit Passes(bool latin1)
      : userinfo(kUserinfo, options(latin1)),
        ticket(kTicket, options(latin1)),
        jwt(kJWT, options(latin1)),
        authScheme(kAuthScheme, options(latin1)),
        keyValue(kKeyValue, options(latin1)),
        member(kMember, options(latin1)),
        formField(pelwin::testing::formField(), options(latin1)),
        xmlElement(kXMLElement, options(latin1)),
        multipart(kMultipart, options(latin1)),
        loginPath(kLoginPath, options(latin1)),
        email(kEmail, options(latin1)) {}
  RE2 userinfo, ticket, jwt, authScheme, keyValue, member, formField, xmlElement, multipart, loginPath, email;
};

ReferenceRedactor::ReferenceRedactor(const Key& key)
    : key_(key), utf8_(std::make_unique<Passes>(false)), latin1_(std::make_unique<Passes>(true)) {}

ReferenceRedactor::~ReferenceRedactor() = default;

std::string ReferenceRedactor::mask(std::string_view v) const {
  static const RE2 placeholder(kPlaceholder);
  if (v.empty() || RE2::FullMatch(StringPiece(v.data(), v.size()), placeholder)) return std::string(v);
  std::string in(reinterpret_cast<const char*>(key_.data()), key_.size());
  in.append(v);
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), md);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "REDACTED-";
  for (int i = 0; i < 4; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xF];
  }
  return out;
}

const RE2* ReferenceRedactor::escapedMembers(int depths, bool latin1) const {
  auto& re = escaped_[{depths, latin1}];
  if (!re) re = std::make_unique<RE2>(pelwin::testing::escapedMembers(depths), options(latin1));
  return re->ok() ? re.get() : nullptr;
}

std::string ReferenceRedactor::once(std::string_view s, bool latin1, const RE2& escaped) const {
  const Passes& p = latin1 ? *latin1_ : *utf8_;
  // A value that ends its match without the ":", "," or "." that ends the
  // text or stands before a blank, and that character.
  auto cut = [](std::string_view text, size_t end, std::string_view v) {
    bool punct = !v.empty() && (v.back() == ':' || v.back() == ',' || v.back() == '.');
    size_t n = punct && (end == text.size() || blank(text[end])) ? 1 : 0;
    return std::pair(std::string(v.substr(0, v.size() - n)), std::string(v.substr(v.size() - n)));
  };
  // The match with one group masked.
  auto inside = [&](const std::vector<StringPiece>& g, const StringPiece& v) {
    std::string_view m = str(g[0]);
    size_t at = static_cast<size_t>(v.data() - g[0].data());
    return std::string(m.substr(0, at)) + mask(str(v)) + std::string(m.substr(at + v.size()));
  };
  std::string t(s);
  t = replaceAll(p.userinfo, t, [&](auto, const auto& g, size_t) { return std::string(str(g[1])) + mask(str(g[2])) + "@"; });
  t = replaceAll(p.ticket, t, [&](std::string_view text, const auto& g, size_t end) {
    auto [m, tail] = cut(text, end, str(g[0]));
    std::string_view kind = str(g[1]);
    if (std::string_view(m).substr(kind.size() + 1).starts_with("REDACTED-")) return std::string(str(g[0]));
    return std::string(kind) + "-" + mask(m) + tail;
  });
  t = replaceAll(p.jwt, t, [&](auto, const auto& g, size_t) { return mask(str(g[0])); });
  t = replaceAll(p.authScheme, t, [&](std::string_view text, const auto& g, size_t end) {
    auto [credential, tail] = cut(text, end, str(g[3]));
    return std::string(str(g[1])) + std::string(str(g[2])) + mask(credential) + tail;
  });
  t = replaceAll(p.keyValue, t, [&](std::string_view text, const auto& g, size_t end) {
    auto [value, tail] = cut(text, end, str(g[3]));
    return std::string(str(g[1])) + std::string(str(g[2])) + "=" + mask(value) + tail;
  });
  t = replaceAll(p.member, t, [&](auto, const auto& g, size_t) {
    return std::string(str(g[1])) + mask(str(g[2])) + std::string(str(g[3]));
  });
  t = replaceAll(escaped, t, [&](auto, const auto& g, size_t) {
    for (size_t d = 1; 3 * d + 1 < g.size(); ++d) {
      const StringPiece& value = g[3 * d];
      if (value.data() == nullptr) continue;
      std::string v(str(value));
      for (size_t k = 0; k < d; ++k) v = unescape(v);
      return std::string(str(g[1])) + std::string(str(g[3 * d - 1])) + mask(v) + std::string(str(g[3 * d + 1]));
    }
    return std::string(str(g[0]));
  });
  t = replaceAll(p.formField, t, [&](auto, const auto& g, size_t) {
    for (size_t k = 1; k < g.size(); ++k) {
      if (g[k].data() != nullptr) return inside(g, g[k]);
    }
    return std::string(str(g[0]));
  });
  t = replaceAll(p.xmlElement, t, [&](auto, const auto& g, size_t) { return inside(g, g[1].data() ? g[1] : g[2]); });
  t = replaceAll(p.multipart, t, [&](auto, const auto& g, size_t) { return inside(g, g[2]); });
  t = replaceAll(p.loginPath, t, [&](std::string_view text, const auto& g, size_t end) {
    auto [name, tail] = cut(text, end, str(g[2]));
    return std::string(str(g[1])) + mask(name) + tail;
  });
  static const RE2 placeholder(kPlaceholder);
  t = replaceAll(p.email, t, [&](auto, const auto& g, size_t) {
    std::string_view m = str(g[0]);
    std::string_view user = m.substr(0, m.find('@'));
    if (m.ends_with("@redacted.invalid") || RE2::FullMatch(StringPiece(user.data(), user.size()), placeholder)) {
      return std::string(m);
    }
    return mask(m) + "@redacted.invalid";
  });
  return t;
}

std::optional<std::string> ReferenceRedactor::Text(std::string_view s) const {
  if (s.empty()) return std::string();
  std::string cur(s);
  for (int round = 0; round < 8; ++round) {
    // The depths of escaping the text can hold.
    size_t longest = 0;
    for (size_t i = 0; i < cur.size();) {
      size_t j = i;
      while (j < cur.size() && cur[j] == '\\') ++j;
      longest = std::max(longest, j - i);
      i = j + 1;
    }
    int depths = 1;
    while ((size_t{1} << (depths + 1)) - 1 <= longest) ++depths;
    if (depths > 10) return std::nullopt;
    const bool latin1 = !base::utf8::valid(cur);
    const RE2* escaped = escapedMembers(depths, latin1);
    if (escaped == nullptr) return std::nullopt;
    std::string next = once(cur, latin1, *escaped);
    if (next == cur) break;
    cur = std::move(next);
  }
  return cur;
}

}  // namespace pelwin::testing
