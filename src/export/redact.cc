// The redactor: keyed placeholders for secrets and personal data in URLs,
// headers, bodies and error texts.
//
// The expressions are matched with RE2 against the whole text at an offset,
// so that "^" and "\b" see what lies before the offset, exactly as a
// left-to-right replace-all does. Text that is valid UTF-8 is matched as
// UTF-8 (case folding then knows the long s and the Kelvin sign); any other
// text (a Windows-1252 page, a multipart upload, a header with a stray byte)
// is matched byte by byte in RE2's Latin-1 mode, where every byte above 0x7F
// is a character of its own that the value classes take in, so a secret next
// to a stray byte is still replaced whole and every other byte is kept.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/strings.h"
#include "base/utf8.h"
#include "export/export.h"

namespace pelwin::exporter {
namespace {

// The domain placeholders of e-mail addresses live under; reserved, so a
// placeholder address can never reach anybody.
constexpr std::string_view kMailDomain = "redacted.invalid";
constexpr std::string_view kPrefix = "REDACTED-";

// The names whose values are secret or personal, shared by the whole-name
// test and the key=value and JSON member passes.
#define PELWIN_SENSITIVE_NAMES                                                                         \
  "[\\w\\-]*(?:token|passw|pwd|secret|csrf|session|ticket|credential|api[_\\-]?key|securitykey|"     \
  "samlre(?:sponse|quest)|signature)[\\w\\-]*|user(?:[_\\-]?(?:name|id))?|login(?:[_\\-]?id)?|e?mail|" \
  "lt|execution|auth|assertion|(?:first|last|full)[_\\-]?name|owner|author"

constexpr const char* kPlaceholderRE = "^(?:ST-|TGT-|TGC-)?REDACTED-[0-9a-f]{8}(?:@redacted\\.invalid)?$";
constexpr const char* kSensitiveKeyRE = "(?i)^(?:" PELWIN_SENSITIVE_NAMES ")$";
constexpr const char* kTicketRE = "\\b(ST|TGT|TGC)-[A-Za-z0-9][A-Za-z0-9._\\-]{5,}";
constexpr const char* kJWTRE = "\\beyJ[\\w\\-]{5,}\\.[\\w\\-]{5,}\\.[\\w\\-]*";
constexpr const char* kAuthSchemeRE = "(?i)\\b(bearer|basic|negotiate|digest)(\\s+)([A-Za-z0-9._~+/=\\-]{8,})";
constexpr const char* kKeyValueRE =
    "(?i)(^|[?&;\\s\"'(])(" PELWIN_SENSITIVE_NAMES ")=([^&#;\\s\"'<>)]*)";
constexpr const char* kJSONMemberRE =
    "(?i)(\"(?:" PELWIN_SENSITIVE_NAMES ")\"\\s*:\\s*\")((?:[^\"\\\\]|\\\\.)*)(\")";
constexpr const char* kLoginPathRE = "(/user/\\w+/login/)([^/?#&\\s\"'<>]+)";
constexpr const char* kEmailRE = "[\\w.+\\-]+@[\\w\\-]+(?:\\.[\\w\\-]+)*\\.[A-Za-z]{2,}";

#undef PELWIN_SENSITIVE_NAMES

// Large enough that the DFA never runs out of room on a 10 MiB body and
// hands the search to the much slower NFA.
constexpr int64_t kMaxMem = int64_t{256} << 20;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "pelwin: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

RE2::Options options(bool latin1) {
  RE2::Options o;
  o.set_max_mem(kMaxMem);
  o.set_log_errors(false);
  if (latin1) o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

// One set of the text expressions, for one encoding.
struct Passes {
  explicit Passes(bool latin1)
      : latin1(latin1),
        sensitiveKey(kSensitiveKeyRE, options(latin1)),
        ticket(kTicketRE, options(latin1)),
        jwt(kJWTRE, options(latin1)),
        authScheme(kAuthSchemeRE, options(latin1)),
        keyValue(kKeyValueRE, options(latin1)),
        jsonMember(kJSONMemberRE, options(latin1)),
        loginPath(kLoginPathRE, options(latin1)),
        email(kEmailRE, options(latin1)) {
    for (const RE2* re : {&sensitiveKey, &ticket, &jwt, &authScheme, &keyValue, &jsonMember, &loginPath, &email}) {
      if (!re->ok()) die("cannot compile the redaction expressions");
    }
  }

  bool latin1;
  RE2 sensitiveKey, ticket, jwt, authScheme, keyValue, jsonMember, loginPath, email;
};

struct Expressions {
  Expressions() : placeholder(kPlaceholderRE, options(false)), utf8(false), latin1(true) {
    if (!placeholder.ok()) die("cannot compile the redaction expressions");
  }
  RE2 placeholder;
  Passes utf8;
  Passes latin1;
};

const Expressions& expressions() {
  static const Expressions e;
  return e;
}

const Passes& passesFor(std::string_view s) {
  return base::utf8::valid(s) ? expressions().utf8 : expressions().latin1;
}

using Groups = std::array<re2::StringPiece, 4>;

// Every match of `re` in `text`, left to right and without overlap, handed
// to `repl`, which appends the replacement; the text between matches is
// kept. Nothing when there is no match, so that an untouched text is never
// copied.
template <class Repl>
std::optional<std::string> replaceAll(const RE2& re, bool latin1, std::string_view text, Repl repl) {
  const int n = re.NumberOfCapturingGroups() + 1;
  Groups g;
  std::optional<std::string> out;
  size_t lastEnd = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    if (!re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, g.data(), n)) {
      break;
    }
    size_t start = static_cast<size_t>(g[0].data() - text.data());
    size_t end = start + g[0].size();
    if (!out) {
      out.emplace();
      out->reserve(text.size() + 64);
    }
    out->append(text.substr(lastEnd, start - lastEnd));
    // An empty match right after a match would replace the same spot twice.
    if (end > lastEnd || start == 0) repl(*out, g);
    lastEnd = end;
    size_t width = latin1 ? (pos < text.size() ? 1 : 0) : base::utf8::decode(text.substr(pos)).size;
    if (pos + width > end) pos += width;
    else if (pos + 1 > end) ++pos;
    else pos = end;
  }
  if (out) out->append(text.substr(lastEnd));
  return out;
}

std::string_view view(const re2::StringPiece& p) {
  return p.data() == nullptr ? std::string_view() : std::string_view(p.data(), p.size());
}

// The UTF-8 bytes `t` begins a character with, when the character is cut
// short: the start of a sequence, its continuation bytes so far in range,
// fewer than it needs.
bool incompleteCharacter(std::string_view t) {
  if (t.empty()) return false;
  auto c0 = static_cast<unsigned char>(t[0]);
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 2;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 3;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 4;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  if (t.size() >= need) return false;
  for (size_t i = 1; i < t.size(); ++i) {
    auto c = static_cast<unsigned char>(t[i]);
    if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return false;
  }
  return true;
}

EVP_MD_CTX* newDigest() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) die("cannot compute SHA-256");
  return ctx;
}

}  // namespace

// The key is absorbed once; each placeholder continues from a copy.
struct Redactor::Hasher {
  explicit Hasher(const Key& key) : keyed(newDigest()) {
    if (EVP_DigestInit_ex(keyed, EVP_sha256(), nullptr) != 1 || EVP_DigestUpdate(keyed, key.data(), key.size()) != 1) {
      die("cannot compute SHA-256");
    }
  }
  ~Hasher() { EVP_MD_CTX_free(keyed); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  EVP_MD_CTX* keyed;
};

Redactor::Redactor(const Key& key) : hasher_(std::make_shared<const Hasher>(key)) {
  // Compiled before the first export rather than in the middle of one.
  expressions();
}

Redactor NewRedactor() {
  Redactor::Key key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    die("the system's secure random source failed; no export can be redacted safely");
  }
  return Redactor(key);
}

std::string Redactor::mask(std::string_view v) const {
  // A placeholder is short; longer values need no look at the expression.
  if (v.empty() || (v.size() <= 64 && RE2::FullMatch(re2::StringPiece(v.data(), v.size()), expressions().placeholder))) {
    return std::string(v);
  }
  struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  thread_local std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(newDigest());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_MD_CTX_copy_ex(ctx.get(), hasher_->keyed) != 1 || EVP_DigestUpdate(ctx.get(), v.data(), v.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), md, &len) != 1 || len < 4) {
    die("cannot compute SHA-256");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kPrefix);
  for (int i = 0; i < 4; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xF]);
  }
  return out;
}

std::string Redactor::Text(std::string_view s) const {
  if (s.empty()) return {};
  const Passes& p = passesFor(s);
  std::string buf;
  std::string_view cur = s;
  auto run = [&](const RE2& re, auto repl) {
    if (auto r = replaceAll(re, p.latin1, cur, repl)) {
      buf = std::move(*r);
      cur = buf;
    }
  };

  run(p.ticket, [&](std::string& out, const Groups& g) {
    std::string_view m = view(g[0]);
    std::string_view prefix = view(g[1]);
    std::string_view rest = m.substr(prefix.size() + 1);
    if (rest.starts_with(kPrefix)) {
      out.append(m);
      return;
    }
    out.append(prefix).append("-").append(mask(m));
  });
  run(p.jwt, [&](std::string& out, const Groups& g) { out.append(mask(view(g[0]))); });
  run(p.authScheme, [&](std::string& out, const Groups& g) {
    out.append(view(g[1])).append(view(g[2])).append(mask(view(g[3])));
  });
  run(p.keyValue, [&](std::string& out, const Groups& g) {
    out.append(view(g[1])).append(view(g[2])).append("=").append(mask(view(g[3])));
  });
  run(p.jsonMember, [&](std::string& out, const Groups& g) {
    out.append(view(g[1])).append(mask(view(g[2]))).append(view(g[3]));
  });
  run(p.loginPath, [&](std::string& out, const Groups& g) { out.append(view(g[1])).append(mask(view(g[2]))); });
  run(p.email, [&](std::string& out, const Groups& g) {
    std::string_view m = view(g[0]);
    if (m.size() > kMailDomain.size() && m.ends_with(kMailDomain) && m[m.size() - kMailDomain.size() - 1] == '@') {
      out.append(m);
      return;
    }
    out.append(mask(m)).append("@").append(kMailDomain);
  });

  if (cur.data() == s.data()) return std::string(s);
  return buf;
}

base::Url Redactor::url(const base::Url& in) const {
  base::Url u = in;
  if (u.user) {
    u.user = base::Userinfo{.username = mask(u.user->string())};
  }

  if (!u.raw_query.empty()) {
    std::string q;
    std::string_view raw = u.raw_query;
    size_t start = 0;
    for (;;) {
      size_t amp = raw.find('&', start);
      std::string_view part = raw.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        q.append(part);
      } else {
        std::string_view rawKey = part.substr(0, eq);
        std::string_view rawValue = part.substr(eq + 1);
        auto key = base::queryUnescape(rawKey);
        auto decoded = base::queryUnescape(rawValue);
        std::string value = decoded ? std::move(*decoded) : std::string(rawValue);
        bool sensitive = key && RE2::PartialMatch(*key, passesFor(*key).sensitiveKey);
        std::string t = Text(value);
        if (sensitive && t == value) t = mask(value);
        if (t != value) {
          q.append(rawKey).append("=").append(base::queryEscape(t));
        } else {
          q.append(part);
        }
      }
      if (amp == std::string_view::npos) break;
      q.push_back('&');
      start = amp + 1;
    }
    u.raw_query = std::move(q);
  }

  if (std::string p = Text(u.path); p != u.path) {
    u.path = std::move(p);
    u.raw_path.clear();
  }
  if (std::string f = Text(u.fragment); f != u.fragment) {
    u.fragment = std::move(f);
    u.raw_fragment.clear();
  }
  return u;
}

std::optional<base::Url> Redactor::URL(const std::optional<base::Url>& u) const {
  if (!u) return std::nullopt;
  return url(*u);
}

std::string Redactor::urlText(std::string_view s) const {
  if (s.starts_with("http://") || s.starts_with("https://") || s.starts_with("/")) {
    if (auto u = base::Url::parse(s)) return url(*u).string();
  }
  return Text(s);
}

std::string Redactor::headerValue(std::string_view name, std::string_view v) const {
  std::string lower = base::toLower(name);
  if (lower == "cookie") {
    std::string out;
    size_t start = 0;
    for (;;) {
      size_t semi = v.find(';', start);
      std::string_view part = v.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
      if (size_t eq = part.find('='); eq != std::string_view::npos) {
        out.append(part.substr(0, eq)).append("=").append(mask(base::trimSpace(part.substr(eq + 1))));
      } else {
        out.append(part);
      }
      if (semi == std::string_view::npos) break;
      out.push_back(';');
      start = semi + 1;
    }
    return out;
  }
  if (lower == "set-cookie") {
    size_t semi = v.find(';');
    std::string_view first = v.substr(0, semi);
    size_t eq = first.find('=');
    if (eq == std::string_view::npos) return std::string(v);
    std::string out(first.substr(0, eq));
    out.append("=").append(mask(base::trimSpace(first.substr(eq + 1))));
    if (semi != std::string_view::npos) out.append(v.substr(semi));
    return out;
  }
  if (lower == "authorization" || lower == "proxy-authorization") {
    size_t sp = v.find(' ');
    if (sp == std::string_view::npos) return mask(v);
    return std::string(v.substr(0, sp)) + " " + mask(base::trimSpace(v.substr(sp + 1)));
  }
  if (RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), passesFor(name).sensitiveKey)) return mask(v);
  return urlText(v);
}

base::Header Redactor::header(const base::Header& h) const {
  base::Header out;
  for (const base::Header::Field& f : h.fields()) {
    for (const std::string& v : f.values) out.add(f.name, headerValue(f.name, v));
  }
  return out;
}

std::string Redactor::body(std::string_view b, bool truncated) const {
  if (b.empty()) return {};
  if (base::utf8::valid(b)) return Text(b);
  // A body cut at the capture limit may end inside a character; that
  // stump is no text and goes. Any other invalid byte is part of the body.
  if (truncated) {
    for (size_t k = 1; k <= 3 && k < b.size(); ++k) {
      if (incompleteCharacter(b.substr(b.size() - k)) && base::utf8::valid(b.substr(0, b.size() - k))) {
        return Text(b.substr(0, b.size() - k));
      }
    }
  }
  return Text(b);
}

capture::Flow Redactor::Flow(const capture::Flow& in) const {
  capture::Flow f = in;
  f.Error = Text(in.Error);
  f.Req.URL = URL(in.Req.URL);
  // A request URL that did not parse is kept as the text it came as; it can
  // carry the same secrets, so the text passes run over it.
  f.Req.RawURL = Text(in.Req.RawURL);
  f.Req.Header = header(in.Req.Header);
  f.Resp.Header = header(in.Resp.Header);
  f.Req.Body = body(in.Req.Body, in.Req.BodyTruncated);
  f.Resp.Body = body(in.Resp.Body, in.Resp.BodyTruncated);
  return f;
}

std::vector<std::shared_ptr<capture::Flow>> Redactor::Flows(std::span<const capture::FlowPtr> flows) const {
  std::vector<std::shared_ptr<capture::Flow>> out;
  out.reserve(flows.size());
  for (const capture::FlowPtr& f : flows) {
    out.push_back(f ? std::make_shared<capture::Flow>(Flow(*f)) : nullptr);
  }
  return out;
}

}  // namespace pelwin::exporter
