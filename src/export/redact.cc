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
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <re2/re2.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "export/export.h"
#include "export/known.h"
#include "export/passes.h"

namespace pelwin::exporter {
using namespace redaction;
namespace {

constexpr const char* kSensitiveKeyRE = "(?i)^(?:" PELWIN_SENSITIVE_NAMES ")$";
// Service tickets and the proxy tickets of the same protocol (a
// proxy-granting ticket, its IOU, a proxy ticket), and ticket cookies.
constexpr const char* kTicketRE = "\\b(ST|TGT|TGC|PGT|PGTIOU|PT)-[A-Za-z0-9][A-Za-z0-9._\\-]{5,}";
constexpr const char* kJWTRE = "\\beyJ[\\w\\-]{5,}\\.[\\w\\-]{5,}\\.[\\w\\-]*";
constexpr const char* kAuthSchemeRE = "(?i)\\b(bearer|basic|negotiate|digest)(\\s+)([A-Za-z0-9._~+/=\\-]{8,})";
constexpr const char* kLoginPathRE = "(/user/\\w+/login/)([^/?#&\\s\"'<>]+)";
// Three more passes are matched by hand (nextKeyValue, nextMember,
// nextEmail), exactly as the engine would match
//   (?i)(^|[?&;\s"'(>])(NAMES)=([^&#;\s"'<>)]*)
//   (?i)("(?:NAMES)"\s*:\s*")((?:[^"\\]|\\.)*)(")
//   REDACTED-[0-9a-f]{8}@redacted\.invalid|[\w.+\-]+@[\w\-]+(?:\.[\w\-]+)*\.[A-Za-z]{2,}
// (a placeholder address first, so that two of them side by side stay two
// addresses): they match in nearly every JSON body and page, the engine's
// cost per match is most of the redaction's, and a key=value search costs
// the engine a long scan at every "=" of a page full of links. So are the
// JSON members inside JSON strings (markup.cc), whose depth of escaping has
// no bound an expression could hold.

// A pass can make text that an earlier pass, or the same one, reads
// differently on the next run: a placeholder that lengthens a credential
// after an authentication scheme, a text that becomes UTF-8 once a stray
// byte inside a secret is gone. Text runs the passes until they change
// nothing more, which takes two runs for nearly every text with a secret.
constexpr int kMaxRounds = 8;

// Results shorter than this are copied out of the scratch buffers, which
// stay for the next text; longer ones take their buffer with them. A copy
// of its own size fits where the records gone before it left room, as a
// buffer grown by doubling does not, and memory the process has touched
// before costs far less than fresh memory; only for a long body is a
// second one at once too much.
constexpr size_t kKeepBelow = size_t{1} << 20;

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
        loginPath(kLoginPathRE, options(latin1)),
        userinfo(userinfoExpression(), options(latin1)),
        formField(formFieldExpression(), options(latin1)),
        xmlElement(xmlElementExpression(), options(latin1)),
        multipart(multipartExpression(), options(latin1)) {
    for (const RE2* re : {&sensitiveKey, &ticket, &jwt, &authScheme, &loginPath, &userinfo, &formField, &xmlElement,
                          &multipart}) {
      if (!re->ok()) die("cannot compile the redaction expressions");
    }
  }

  bool latin1;
  RE2 sensitiveKey, ticket, jwt, authScheme, loginPath, userinfo, formField, xmlElement, multipart;
};

struct Expressions {
  Expressions() : utf8(false), latin1(true) {}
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

}  // namespace

// Asked once per match, so it is read by hand rather than by an expression.
bool redaction::isPlaceholder(std::string_view v) {
  if (v.size() < kPrefix.size() + 8) return false;
  // Every ticket kind starts with "S", "T" or "P"; most values with none.
  if (v[0] == 'S' || v[0] == 'T' || v[0] == 'P') {
    for (std::string_view kind : {"ST-", "TGT-", "TGC-", "PGT-", "PGTIOU-", "PT-"}) {
      if (v.starts_with(kind)) {
        v.remove_prefix(kind.size());
        break;
      }
    }
  }
  if (v[0] != 'R' || !v.starts_with(kPrefix) || v.size() < kPrefix.size() + 8) return false;
  for (char c : v.substr(kPrefix.size(), 8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  v.remove_prefix(kPrefix.size() + 8);
  return v.empty() || (v.size() == kMailDomain.size() + 1 && v[0] == '@' && v.substr(1) == kMailDomain);
}

namespace {

// Cheap tests that tell when an expression cannot match a text at all:
// each looks for what every match must contain. Most bodies hold no
// trigger for most passes, and a pass that is skipped costs no scan.
// Every ticket kind ends with "ST", "PT", "GT", "GC" or "OU".
bool mayHoldTicket(std::string_view s) {
  for (size_t i = s.find('-', 2); i != std::string_view::npos; i = s.find('-', i + 1)) {
    char a = s[i - 2], b = s[i - 1];
    if ((b == 'T' && (a == 'S' || a == 'P' || a == 'G')) || (a == 'G' && b == 'C') || (a == 'O' && b == 'U')) return true;
  }
  return false;
}

// `word` (lower case) ending just before `end`, ignoring ASCII case; in
// UTF-8 an "s" may also be the long s, which folds to it.
bool wordBefore(std::string_view s, size_t end, std::string_view word, bool latin1) {
  for (size_t k = word.size(); k-- > 0;) {
    char w = word[k];
    if (end >= 2 && w == 's' && !latin1 && s[end - 2] == '\xC5' && s[end - 1] == '\xBF') {
      end -= 2;
      continue;
    }
    if (end == 0) return false;
    char c = s[end - 1];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != w) return false;
    --end;
  }
  return true;
}

// A credential needs its scheme right before a blank. Every scheme holds a
// "b" or a "g" (in either case; neither has another form under case
// folding), which are rarer in text than blanks: from each of them the
// word runs on over letters (and the bytes of a long s) to where a blank
// must follow, and the schemes are tried before that blank.
bool mayHoldScheme(std::string_view s, bool latin1) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  auto hasByte = [](uint64_t w, unsigned char c) {
    uint64_t v = w ^ (kOnes * c);
    return ((v - kOnes) & ~v & kHigh) != 0;
  };
  // The longest scheme with its long s takes ten bytes, nine after its "b" or "g".
  constexpr size_t kReach = 10;
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
#ifdef __SSE2__
    // Sixteen bytes at a time while none of them is a "b" or a "g".
    const __m128i lower = _mm_set1_epi8(0x20), b = _mm_set1_epi8('b'), g = _mm_set1_epi8('g');
    while (i + 16 <= n) {
      __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i)), lower);
      auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, b), _mm_cmpeq_epi8(v, g))));
      if (m != 0) {
        i += static_cast<size_t>(__builtin_ctz(m));
        break;
      }
      i += 16;
    }
#endif
    // Eight bytes at a time while none of them is a "b" or a "g".
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      w |= kOnes * 0x20;
      if (hasByte(w, 'b') || hasByte(w, 'g')) break;
      i += 8;
    }
    if (i >= n) break;
    char c = static_cast<char>(s[i] | 0x20);
    if (c != 'b' && c != 'g') continue;
    for (size_t e = i + 1; e < n && e <= i + kReach; ++e) {
      char d = s[e];
      if (blank(d)) {
        if (wordBefore(s, e, "bearer", latin1) || wordBefore(s, e, "basic", latin1) ||
            wordBefore(s, e, "negotiate", latin1) || wordBefore(s, e, "digest", latin1)) {
          return true;
        }
        break;
      }
      if (!asciiLetter(d) && (latin1 || (d != '\xC5' && d != '\xBF'))) break;
    }
  }
  return false;
}

// A three-part token begins with "eyJ"; "J" is far rarer in text than "e".
bool mayHoldJWT(std::string_view s) {
  for (size_t j = s.find('J', 2); j != std::string_view::npos; j = s.find('J', j + 1)) {
    if (s[j - 2] == 'e' && s[j - 1] == 'y') return true;
  }
  return false;
}

bool mayHoldLoginPath(std::string_view s) {
  size_t u = s.find("/user/");
  return u != std::string_view::npos && s.find("/login/", u + 6) != std::string_view::npos;
}

// "scheme:" at the start of a text, as a URL would read it; its length, or
// 0 when there is none.
size_t schemeLength(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == ':') return i + 1;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// Every match of `re` in `text`, left to right and without overlap, handed
// to `repl`, which appends the replacement; the text between matches is
// kept. The result goes to `out` only when some replacement differs from
// its match, so that an untouched text is never copied; whether it did.
template <class Repl>
bool replaceAll(const RE2& re, bool latin1, std::string_view text, std::string& out, Repl repl) {
  const int n = re.NumberOfCapturingGroups() + 1;
  Groups g;
  bool changed = false;
  thread_local std::string scratch;
  size_t copied = 0;   // text before this is in `out`
  size_t prevEnd = 0;  // the end of the match before
  size_t pos = 0;
  while (pos <= text.size()) {
    if (!re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, g.data(), n)) {
      break;
    }
    size_t start = static_cast<size_t>(g[0].data() - text.data());
    size_t end = start + g[0].size();
    // An empty match right after a match would replace the same spot twice.
    if (end > prevEnd || start == 0) {
      scratch.clear();
      repl(scratch, g);
      if (scratch != text.substr(start, end - start)) {
        if (!changed) {
          changed = true;
          out.clear();
          // Placeholders are mostly longer than what they replace.
          out.reserve(text.size() + text.size() / 4 + 64);
        }
        out.append(text.substr(copied, start - copied)).append(scratch);
        copied = end;
      }
    }
    prevEnd = end;
    size_t width = latin1 ? (pos < text.size() ? 1 : 0) : base::utf8::decode(text.substr(pos)).size;
    if (pos + width > end) pos += width;
    else if (pos + 1 > end) ++pos;
    else pos = end;
  }
  if (changed) out.append(text.substr(copied));
  return changed;
}

// The same replacement loop for a pass whose matches are found by hand:
// `find` gives the leftmost match at or after a position, with its groups.
template <class Find, class Repl>
bool replaceEach(std::string_view text, std::string& out, Find find, Repl repl) {
  Groups g;
  bool changed = false;
  thread_local std::string scratch;
  size_t copied = 0;
  size_t pos = 0;
  while (pos < text.size() && find(text, pos, g)) {
    size_t start = static_cast<size_t>(g[0].data() - text.data());
    size_t end = start + g[0].size();
    scratch.clear();
    repl(scratch, g);
    if (scratch != text.substr(start, end - start)) {
      if (!changed) {
        changed = true;
        out.clear();
        out.reserve(text.size() + text.size() / 4 + 64);
      }
      out.append(text.substr(copied, start - copied)).append(scratch);
      copied = end;
    }
    pos = end;  // these matches are never empty
  }
  if (changed) out.append(text.substr(copied));
  return changed;
}

// The e-mail expression by hand, as the engine reads it: the local part is
// the run of [\w.+-] before an "@" (it cannot reach past one, so the first
// "@" with a domain after it gives the leftmost match); the domain is its
// first label and then as many ".label" as still leave a last label that
// begins with two letters, the match ending after those letters. At the
// same start a placeholder address is preferred, as the alternation is.
//
// `abutting` is set when a match begins right where the one before ended:
// the first may then read on into what replaced the second, so that only
// another run over the result can tell what it holds.
bool nextEmail(std::string_view t, size_t pos, Groups& g, bool& abutting) {
  constexpr std::string_view kAt = "@redacted.invalid";
  const size_t n = t.size();
  for (size_t a = t.find('@', pos); a != std::string_view::npos; a = t.find('@', a + 1)) {
    size_t r = a;
    while (r > pos && (asciiWord(t[r - 1]) || t[r - 1] == '.' || t[r - 1] == '+' || t[r - 1] == '-')) --r;
    if (r == a) continue;
    auto label = [&](size_t i) {
      while (i < n && (asciiWord(t[i]) || t[i] == '-')) ++i;
      return i;
    };
    size_t cur = label(a + 1);
    if (cur == a + 1) continue;
    size_t end = std::string_view::npos;
    while (cur < n && t[cur] == '.') {
      size_t le = label(cur + 1);
      if (le == cur + 1) break;
      size_t k = cur + 1;
      while (k < le && asciiLetter(t[k])) ++k;
      if (k - (cur + 1) >= 2) end = k;
      cur = le;
    }
    if (end == std::string_view::npos) continue;
    if (a == r + kPrefix.size() + 8 && t.substr(r, kPrefix.size()) == kPrefix && t.substr(a, kAt.size()) == kAt &&
        isPlaceholder(t.substr(r, a - r))) {
      end = a + kAt.size();
    }
    if (r == pos && pos > 0) abutting = true;
    g[0] = piece(t, r, end);
    return true;
  }
  return false;
}

}  // namespace

bool redaction::sensitiveName(const RE2& sensitiveKey, bool latin1, std::string_view name) {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  thread_local std::unordered_map<std::string, bool, Hash, std::equal_to<>> memo[2];
  // A body names the same few members over and over: the last answer for
  // a name of this length and these ends is asked first.
  struct Recent {
    std::string name;
    bool yes = false;
  };
  thread_local std::array<Recent, 64> recent[2];
  auto slot = [&] {
    size_t h = name.size() * 31;
    if (!name.empty()) h += static_cast<unsigned char>(name.front()) * 7 + static_cast<unsigned char>(name.back());
    return h % 64;
  };
  Recent& r = recent[latin1 ? 1 : 0][slot()];
  if (!r.name.empty() && r.name == name) return r.yes;
  auto& known = memo[latin1 ? 1 : 0];
  bool yes;
  if (auto it = known.find(name); it != known.end()) {
    yes = it->second;
  } else {
    yes = RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), sensitiveKey);
    if (known.size() > 4096) known.clear();
    known.emplace(std::string(name), yes);
  }
  if (name.size() <= 64) {
    r.name.assign(name);
    r.yes = yes;
  }
  return yes;
}

namespace {

// The JSON member expression by hand: an opening quote, a name without
// quotes that is sensitive, its closing quote, blanks, a colon, blanks and
// the value's opening quote, then the value (no unescaped quote; a
// backslash takes the next character, never a line feed) and its closing
// quote. Each quote is a possible start, in order, with the next quote as
// the name's end; only a start whose name is followed by blanks and a
// colon can lead anywhere, so the starts are found from the colons, which
// a body holds far fewer of than quotes: a colon after blanks after a
// quote, and the quote before that one.
bool nextMember(const RE2& sensitiveKey, bool latin1, std::string_view t, size_t pos, Groups& g) {
  const size_t n = t.size();
  for (size_t c = t.find(':', pos); c != std::string_view::npos; c = t.find(':', c + 1)) {
    size_t q = c;
    while (q > pos && blank(t[q - 1])) --q;
    if (q <= pos + 1 || t[q - 1] != '"') continue;
    --q;
    // The scans back cover the text between one quote and the next, each
    // stretch once.
    const size_t o = t.rfind('"', q - 1);
    if (o == std::string_view::npos || o < pos) continue;
    size_t i = c + 1;
    while (i < n && blank(t[i])) ++i;
    if (i >= n || t[i] != '"') continue;
    if (!sensitiveName(sensitiveKey, latin1, t.substr(o + 1, q - o - 1))) continue;
    const size_t v = i + 1;
    size_t j = v;
    bool closed = false;
    while (j < n) {
      if (t[j] == '"') {
        closed = true;
        break;
      }
      if (t[j] == '\\') {
        // A character of several bytes after the backslash goes on byte by
        // byte: none of its bytes is a quote or a backslash.
        if (j + 1 >= n || t[j + 1] == '\n') break;
        j += 2;
        continue;
      }
      ++j;
    }
    if (!closed) continue;
    g[0] = piece(t, o, j + 1);
    g[1] = piece(t, o, v);
    g[2] = piece(t, v, j);
    g[3] = piece(t, j, j + 1);
    return true;
  }
  return false;
}

// The key=value expression by hand. A key is a run of name characters
// (ASCII word characters and "-", and in UTF-8 the long s and the Kelvin
// sign, which fold into the names) right before an "=", so each "=" gives
// at most one candidate: the run before it, when the character before the
// run is a delimiter at or after `pos`, or the run begins the text (the
// "^" of the expression, which sees only the start of the whole text).
// The run must be a sensitive name as a whole; no shorter key can match,
// since a delimiter is never a name character. The value is the run of
// characters up to the next terminator.
bool nextKeyValue(const RE2& sensitiveKey, bool latin1, std::string_view t, size_t pos, Groups& g) {
  auto delimiter = [](char c) {
    return c == '?' || c == '&' || c == ';' || blank(c) || c == '"' || c == '\'' || c == '(' || c == '>';
  };
  auto terminator = [](char c) {
    return c == '&' || c == '#' || c == ';' || blank(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == ')';
  };
  const size_t n = t.size();
  for (size_t eq = t.find('=', pos); eq != std::string_view::npos; eq = t.find('=', eq + 1)) {
    size_t ks = eq;
    while (ks > 0) {
      char c = t[ks - 1];
      if (asciiWord(c) || c == '-') {
        --ks;
      } else if (!latin1 && ks >= 2 && c == '\xBF' && t[ks - 2] == '\xC5') {
        ks -= 2;
      } else if (!latin1 && ks >= 3 && c == '\xAA' && t[ks - 2] == '\x84' && t[ks - 3] == '\xE2') {
        ks -= 3;
      } else {
        break;
      }
    }
    if (ks == eq) continue;
    size_t start;
    if (ks == 0) {
      if (pos != 0) continue;
      start = 0;
    } else {
      if (ks - 1 < pos || !delimiter(t[ks - 1])) continue;
      start = ks - 1;
    }
    if (!sensitiveName(sensitiveKey, latin1, t.substr(ks, eq - ks))) continue;
    size_t e = eq + 1;
    while (e < n && !terminator(t[e])) ++e;
    g[0] = piece(t, start, e);
    g[1] = piece(t, start, ks);
    g[2] = piece(t, ks, eq);
    g[3] = piece(t, eq + 1, e);
    return true;
  }
  return false;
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

}  // namespace

// The key is absorbed once; each placeholder continues from a copy of that
// state. The digest's own state is a plain structure that copies by value,
// so a placeholder costs one compression and no allocation, where a copy
// of a generic digest context allocates and wipes its state every time.
// OpenSSL marks these functions for retirement in favour of the generic
// ones, which cannot be copied without that cost.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct Redactor::Hasher {
  explicit Hasher(const Key& key) {
    if (SHA256_Init(&keyed) != 1 || SHA256_Update(&keyed, key.data(), key.size()) != 1) die("cannot compute SHA-256");
  }
  ~Hasher() { OPENSSL_cleanse(&keyed, sizeof keyed); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  // The digest of the key followed by `v`.
  void digest(std::string_view v, unsigned char (&md)[SHA256_DIGEST_LENGTH]) const {
    SHA256_CTX c = keyed;
    if (SHA256_Update(&c, v.data(), v.size()) != 1 || SHA256_Final(md, &c) != 1) die("cannot compute SHA-256");
  }

  SHA256_CTX keyed;
};
#pragma GCC diagnostic pop

// What the redaction of flows replaced that the text passes alone would not
// find again in a sentence about the flow: cookie values, credentials,
// values under sensitive names, user information, whole URLs and header
// values as they were written. An issue text that quotes one gets what the
// record got.
struct Redactor::Ledger {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> replaced;
  std::vector<bool> lengths;  // lengths[n]: some value of n bytes is held
  size_t longest = 0;

  void add(std::string_view from, std::string_view to) {
    if (!replaced.try_emplace(std::string(from), std::string(to)).second) return;
    if (from.size() >= lengths.size()) lengths.resize(from.size() + 1);
    lengths[from.size()] = true;
    longest = std::max(longest, from.size());
  }

  // `s` with every held value replaced, leftmost first and the longest at
  // one place; a value is found where it does not start or end inside a
  // word of the text, so that a short value leaves longer words alone.
  std::string apply(std::string_view s) const {
    if (replaced.empty()) return std::string(s);
    auto word = [](char c) {
      auto u = static_cast<unsigned char>(c);
      return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
    };
    std::vector<size_t> ends;
    for (size_t e = 1; e <= s.size(); ++e) {
      if (e == s.size() || !(word(s[e - 1]) && word(s[e]))) ends.push_back(e);
    }
    std::string out;
    size_t copied = 0;
    size_t i = 0;
    while (i < s.size()) {
      if (i == 0 || !(word(s[i - 1]) && word(s[i]))) {
        auto lo = std::upper_bound(ends.begin(), ends.end(), i);
        auto it = std::upper_bound(lo, ends.end(), i + longest);
        bool hit = false;
        while (it != lo) {
          --it;
          size_t len = *it - i;
          if (!lengths[len]) continue;
          // A value of a few bytes ("1", "en") counts only where it is
          // quoted or assigned, never as a word of the sentence.
          if (len < 4 && !(i > 0 && (s[i - 1] == '=' || s[i - 1] == '"'))) continue;
          auto f = replaced.find(s.substr(i, len));
          if (f == replaced.end()) continue;
          out.append(s.substr(copied, i - copied)).append(f->second);
          copied = i = *it;
          hit = true;
          break;
        }
        if (hit) continue;
      }
      ++i;
    }
    out.append(s.substr(copied));
    return out;
  }
};

void Redactor::keepLedger() { ledger_ = std::make_shared<Ledger>(); }

void Redactor::note(std::string_view from, std::string_view to) const {
  if (ledger_ && !from.empty() && from != to) ledger_->add(from, to);
}

std::string Redactor::issueText(std::string_view s) const {
  if (s.empty()) return {};
  return Text(ledger_ ? ledger_->apply(s) : std::string(s));
}

diag::Issue Redactor::issue(const diag::Issue& in) const {
  diag::Issue out = in;
  out.Title = issueText(in.Title);
  out.Detail = issueText(in.Detail);
  out.Hint = issueText(in.Hint);
  // A key may name a ticket by its first bytes, too few for the ticket
  // pass; such a part is masked as a ticket is.
  std::string key = issueText(in.Key);
  out.Key.clear();
  size_t start = 0;
  for (;;) {
    size_t slash = key.find('/', start);
    std::string_view part = std::string_view(key).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    size_t dash = 0;
    for (std::string_view kind : {"ST-", "TGT-", "TGC-", "PGT-", "PGTIOU-", "PT-"}) {
      if (part.starts_with(kind)) dash = kind.size() - 1;
    }
    if (dash != 0 && !part.substr(dash + 1).starts_with(kPrefix)) {
      out.Key.append(part.substr(0, dash + 1));
      maskTo(out.Key, part, Shape::Ticket);
    } else {
      out.Key.append(part);
    }
    if (slash == std::string::npos) break;
    out.Key.push_back('/');
    start = slash + 1;
  }
  return out;
}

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

void Redactor::maskTo(std::string& out, std::string_view v, Shape shape) const {
  if (v.empty() || isPlaceholder(v)) {
    out.append(v);
    return;
  }
  if (known_) known_->add(v, shape);
  placeholderTo(out, v);
}

void Redactor::placeholderTo(std::string& out, std::string_view v) const {
  unsigned char md[SHA256_DIGEST_LENGTH];
  hasher_->digest(v, md);
  static constexpr char kHex[] = "0123456789abcdef";
  out.append(kPrefix);
  for (int i = 0; i < 4; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xF]);
  }
}

std::string Redactor::mask(std::string_view v) const {
  std::string out;
  maskTo(out, v);
  return out;
}

void Redactor::keepKnown() { known_ = std::make_shared<KnownValues>(); }

void Redactor::noteKnown(std::string_view v) const {
  if (known_ && !v.empty() && !isPlaceholder(v)) known_->add(v, Shape::Plain);
}

void Redactor::noteUserinfo(std::string_view written) const {
  if (!known_) return;
  size_t colon = written.find(':');
  noteKnown(written.substr(0, colon));
  if (colon != std::string_view::npos) noteKnown(written.substr(colon + 1));
}

void Redactor::sealKnown() {
  if (known_) known_->seal();
}

std::optional<std::string> Redactor::known(std::string_view s) const {
  if (!known_ || known_->empty() || s.empty()) return std::nullopt;
  thread_local std::vector<KnownValues::Place> places;
  known_->find(s, places);
  if (places.empty()) return std::nullopt;
  std::string out;
  out.reserve(s.size() + places.size() * 16);
  size_t copied = 0;
  for (const KnownValues::Place& at : places) {
    std::string_view v = s.substr(at.start, at.end - at.start);
    out.append(s.substr(copied, at.start - copied));
    if (at.shape == Shape::Ticket) out.append(v.substr(0, v.find('-') + 1));
    placeholderTo(out, v);
    if (at.shape == Shape::Mail) out.append("@").append(kMailDomain);
    copied = at.end;
  }
  out.append(s.substr(copied));
  return out;
}

// What the rounds of one text know of the passes: when each last ran, in
// which encoding, and when each last changed the text. A pass whose own
// result is the text, or whose result only passes that cannot disturb it
// have changed since, is skipped: it would change nothing. Every pass is
// idempotent on its own result in one encoding (its replacements keep the
// characters that end its matches and hold none of its triggers), and an
// address placeholder holds neither quotes, backslashes, blanks, colons nor
// "=", and cannot end or begin a key (its last label follows a "."), so the
// e-mail pass leaves the key=value and JSON member passes with nothing new
// to find. The text's second round then mostly costs the cheap pre-tests.
//
// Nor do the e-mail and JSON member passes make a trigger that a pre-test
// looks for: an address placeholder and a member's value placeholder hold
// none ("REDACTED-" has its dash after "ED", and no "eyJ", "/", ":", "<",
// "form-data", backslash, blank or scheme word), what stands beside a
// member's value is its two quotes, which no trigger holds, and what
// stands beside an address is no letter (the address takes in every
// letter around it), so no trigger is made across either edge. A pass
// whose pre-test found nothing in its last run therefore stays skipped
// after those two changed the text; one that ran its expression runs
// again, since a match cut short by the old text can read on into the new.
struct Redactor::Rounds {
  enum : int {
    kUserinfo,
    kTicket,
    kJWT,
    kAuthScheme,
    kKeyValue,
    kMember,
    kEscapedMember,
    kFormField,
    kXMLElement,
    kMultipart,
    kLoginPath,
    kEmail,
    kPasses
  };
  int step = 0;
  std::array<int, kPasses> ran{};      // step of the last run; 0: never
  std::array<int, kPasses> changed{};  // step of the last change; 0: never
  std::array<bool, kPasses> ranLatin1{};
  std::array<bool, kPasses> unsettled{};  // its last run may have made more for it
  std::array<bool, kPasses> clean{};      // its last pre-test found no trigger
  bool utf8 = false;                      // the text is known to be UTF-8
  // The markup tests whose pairs of bytes the text may hold. A change puts
  // a placeholder where a value stood and keeps the bytes around it; no
  // placeholder begins or ends with a byte of a pair, nor holds one but
  // the "-d" of "REDACTED-d...", which is never after "form". So a pair
  // the text lacks it lacks after any change, and is not looked for again.
  unsigned pairs = kAllTriggers;

  static bool disturbs(int by, int pass) { return !(by == kEmail && (pass == kKeyValue || pass == kMember)); }
  static bool keepsTriggers(int by) { return by == kEmail || by == kMember; }

  bool due(int pass, bool latin1) const {
    if (ran[pass] == 0 || ranLatin1[pass] != latin1 || unsettled[pass]) return true;
    for (int q = 0; q < kPasses; ++q) {
      if (q != pass && changed[q] > ran[pass] && disturbs(q, pass) && !(clean[pass] && keepsTriggers(q))) return true;
    }
    return false;
  }
  void note(int pass, bool latin1, bool change, bool more = false, bool noTrigger = false) {
    ran[pass] = ++step;
    ranLatin1[pass] = latin1;
    unsettled[pass] = change && more;
    clean[pass] = noTrigger;
    if (change) changed[pass] = step;
  }
};

bool Redactor::textOnce(std::string_view s, std::string& buf, std::string& spare, Rounds& rounds) const {
  // Passes over UTF-8 replace whole characters by ASCII, so what they leave
  // is UTF-8 again and need not be checked once more.
  const Passes& p = rounds.utf8 ? expressions().utf8 : passesFor(s);
  rounds.utf8 = !p.latin1;
  // Each pass reads the text the one before left and writes into the
  // other buffer, so that a long body costs two buffers, not one per pass.
  std::string_view cur = s;
  auto into = [&]() -> std::string& { return cur.data() == buf.data() ? spare : buf; };
  // The markup passes' pre-tests, all in one scan of the text as it
  // stands: `version` counts the changes made to it since. The JSON member
  // pass's changes are not counted: what it replaces lies between two
  // quotes, and no trigger, sensitive name or authority that a test reads
  // holds a quote; nor does its placeholder hold a trigger. So it makes
  // none that was not there.
  int version = 0, triggersOf = -1;
  unsigned triggers = 0;
  auto markup = [&](unsigned trigger) {
    if ((rounds.pairs & trigger) == 0) return false;
    if (triggersOf != version) {
      triggers = markupTriggers(p.sensitiveKey, p.latin1, cur, rounds.pairs);
      triggersOf = version;
    }
    return (triggers & trigger) != 0;
  };
  auto run = [&](int pass, auto may, const RE2& re, auto repl) {
    if (!rounds.due(pass, p.latin1)) return;
    bool change = false;
    const bool trigger = may();
    if (trigger) {
      std::string& out = into();
      change = replaceAll(re, p.latin1, cur, out, repl);
      if (change) {
        cur = out;
        ++version;
      }
    }
    rounds.note(pass, p.latin1, change, false, !trigger);
  };
  auto everywhere = [] { return true; };
  auto byHand = [&](int pass, auto find, auto repl, const bool& more, auto may) {
    if (!rounds.due(pass, p.latin1)) return;
    bool change = false;
    const bool trigger = may();
    if (trigger) {
      std::string& out = into();
      change = replaceEach(cur, out, find, repl);
      if (change) {
        cur = out;
        if (pass != Rounds::kMember) ++version;
      }
    }
    rounds.note(pass, p.latin1, change, more, !trigger);
  };
  constexpr bool settled = false;
  bool abutting = false;
  // A value that ends the match at its end, without the punctuation of a
  // sentence after it, and that punctuation.
  auto ending = [&](const Groups& g, std::string_view value) {
    size_t end = static_cast<size_t>(g[0].data() + g[0].size() - cur.data());
    size_t cut = sentenceEnd(cur, end, value);
    return std::pair(value.substr(0, value.size() - cut), value.substr(value.size() - cut));
  };
  // The match with the group `v` (inside it) masked and the rest as written.
  auto maskInside = [&](std::string& out, const Groups& g, std::string_view v) {
    std::string_view m = view(g[0]);
    if (v.data() == nullptr) {
      out.append(m);
      return;
    }
    size_t at = static_cast<size_t>(v.data() - m.data());
    out.append(m.substr(0, at));
    maskTo(out, v);
    out.append(m.substr(at + v.size()));
  };

  // First, so that the user information of a URL in a sentence is masked
  // whole, as the URL's own is, before a ticket, a token or an address
  // inside it is.
  run(
      Rounds::kUserinfo, [&] { return markup(kUserinfoTrigger); }, p.userinfo,
      [&](std::string& out, const Groups& g) {
        out.append(view(g[1]));
        maskTo(out, view(g[2]));
        noteUserinfo(view(g[2]));
        out.append("@");
      });
  run(
      Rounds::kTicket, [&] { return mayHoldTicket(cur); }, p.ticket,
      [&](std::string& out, const Groups& g) {
        auto [m, tail] = ending(g, view(g[0]));
        std::string_view prefix = view(g[1]);
        std::string_view rest = m.substr(prefix.size() + 1);
        if (rest.starts_with(kPrefix)) {
          out.append(view(g[0]));
          return;
        }
        out.append(prefix).append("-");
        maskTo(out, m, Shape::Ticket);
        out.append(tail);
      });
  run(
      Rounds::kJWT, [&] { return mayHoldJWT(cur); }, p.jwt,
      [&](std::string& out, const Groups& g) { maskTo(out, view(g[0])); });
  run(
      Rounds::kAuthScheme, [&] { return mayHoldScheme(cur, p.latin1); }, p.authScheme,
      [&](std::string& out, const Groups& g) {
        auto [credential, tail] = ending(g, view(g[3]));
        out.append(view(g[1])).append(view(g[2]));
        maskTo(out, credential);
        out.append(tail);
      });
  byHand(
      Rounds::kKeyValue,
      [&](std::string_view t, size_t pos, Groups& g) { return nextKeyValue(p.sensitiveKey, p.latin1, t, pos, g); },
      [&](std::string& out, const Groups& g) {
        auto [value, tail] = ending(g, view(g[3]));
        out.append(view(g[1])).append(view(g[2])).append("=");
        maskTo(out, value);
        out.append(tail);
      },
      settled, everywhere);
  byHand(
      Rounds::kMember,
      [&](std::string_view t, size_t pos, Groups& g) { return nextMember(p.sensitiveKey, p.latin1, t, pos, g); },
      [&](std::string& out, const Groups& g) {
        out.append(view(g[1]));
        maskTo(out, view(g[2]));
        out.append(view(g[3]));
      },
      settled, everywhere);
  // A member inside a string is masked as the JSON text it stands in
  // writes it, so that it gets the placeholder it gets there.
  int depth = 0;
  byHand(
      Rounds::kEscapedMember,
      [&](std::string_view t, size_t pos, Groups& g) {
        return nextEscapedMember(p.sensitiveKey, p.latin1, t, pos, g, depth);
      },
      [&](std::string& out, const Groups& g) {
        out.append(view(g[1]));
        std::string value(view(g[2]));
        for (int d = 0; d < depth && value.find('\\') != std::string::npos; ++d) value = jsonUnescape(value);
        maskTo(out, value);
        out.append(view(g[3]));
      },
      settled, [&] { return markup(kEscapedMemberTrigger); });
  const int fieldGroups = p.formField.NumberOfCapturingGroups() + 1;
  run(
      Rounds::kFormField, [&] { return markup(kFormFieldTrigger); }, p.formField,
      [&](std::string& out, const Groups& g) { maskInside(out, g, formFieldValue(g, fieldGroups)); });
  run(
      Rounds::kXMLElement, [&] { return markup(kXMLElementTrigger); }, p.xmlElement,
      [&](std::string& out, const Groups& g) { maskInside(out, g, view(g[1].data() != nullptr ? g[1] : g[2])); });
  run(
      Rounds::kMultipart, [&] { return markup(kMultipartTrigger); }, p.multipart,
      [&](std::string& out, const Groups& g) { maskInside(out, g, view(g[2])); });
  run(
      Rounds::kLoginPath, [&] { return mayHoldLoginPath(cur); }, p.loginPath,
      [&](std::string& out, const Groups& g) {
        auto [name, tail] = ending(g, view(g[2]));
        out.append(view(g[1]));
        maskTo(out, name);
        out.append(tail);
      });
  byHand(
      Rounds::kEmail, [&](std::string_view t, size_t pos, Groups& g) { return nextEmail(t, pos, g, abutting); },
      [&](std::string& out, const Groups& g) {
        std::string_view m = view(g[0]);
        // A placeholder address stays, and so does an address whose user
        // is a placeholder: the user information of a URL, masked.
        if ((m.size() > kMailDomain.size() && m.ends_with(kMailDomain) && m[m.size() - kMailDomain.size() - 1] == '@') ||
            isPlaceholder(m.substr(0, m.find('@')))) {
          out.append(m);
          return;
        }
        maskTo(out, m, Shape::Mail);
        out.append("@").append(kMailDomain);
      },
      abutting, everywhere);

  if (cur.data() == s.data() || cur == s) return false;
  if (cur.data() == spare.data()) buf.swap(spare);
  return true;
}

namespace {

// The passes' buffers, kept for the thread's next text while a redactor
// lives: fresh memory for each body costs more than the passes over it.
// A redactor that outlives its thread's buffers (a static one, ended at
// exit after the thread's own storage) must not touch them: the flag,
// which needs no destruction, tells.
thread_local bool scratchGone = false;
struct Scratch {
  std::string out, buf, spare;
  ~Scratch() { scratchGone = true; }
  void release() {
    out = std::string();
    buf = std::string();
    spare = std::string();
  }
};
thread_local Scratch scratchSpace;

}  // namespace

Redactor::~Redactor() {
  // Only the thread that redacted holds scratch space; another thread's
  // ending redactor merely gives back this thread's, which is harmless.
  if (!scratchGone) scratchSpace.release();
}

std::string Redactor::Text(std::string_view s) const {
  if (s.empty()) return {};
  Scratch& sc = scratchSpace;
  Rounds rounds;
  if (!textOnce(s, sc.buf, sc.spare, rounds)) return std::string(s);
  sc.out.swap(sc.buf);
  for (int i = 1; i < kMaxRounds; ++i) {
    if (!textOnce(sc.out, sc.buf, sc.spare, rounds)) break;
    sc.out.swap(sc.buf);
  }
  // A long result leaves in the buffer it was written to rather than as a
  // copy; the next long text is written into fresh memory either way.
  if (sc.out.size() >= kKeepBelow) return std::move(sc.out);
  return sc.out;
}

std::string Redactor::query(std::string_view raw) const {
  std::string q;
  q.reserve(raw.size());
  size_t start = 0;
  for (;;) {
    size_t amp = raw.find('&', start);
    std::string_view part = raw.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = part.find('=');
    // A part without "=" is a value of its own ("?jo@example.com", a bare
    // token) and gets the text passes like any other value.
    std::string_view rawKey = eq == std::string_view::npos ? std::string_view() : part.substr(0, eq);
    std::string_view rawValue = eq == std::string_view::npos ? part : part.substr(eq + 1);
    auto decoded = base::queryUnescape(rawValue);
    std::string value = decoded ? std::move(*decoded) : std::string(rawValue);
    std::string t = Text(value);
    if (eq != std::string_view::npos) {
      auto key = base::queryUnescape(rawKey);
      // Under a sensitive key the value goes whole, unless the passes made
      // it one placeholder (a ticket keeps its kind): a value they changed
      // only in part still holds the rest of the secret.
      if (key && RE2::PartialMatch(*key, passesFor(*key).sensitiveKey)) {
        if (!isPlaceholder(t)) t = mask(value);
        note(value, t);
        note(rawValue, base::queryEscape(t));
      }
    }
    if (t == value) {
      q.append(part);
    } else {
      if (eq != std::string_view::npos) q.append(rawKey).append("=");
      q.append(base::queryEscape(t));
    }
    if (amp == std::string_view::npos) break;
    q.push_back('&');
    start = amp + 1;
  }
  return q;
}

base::Url Redactor::url(const base::Url& in) const {
  base::Url u = in;
  if (u.user) {
    std::string user = u.user->string();
    u.user = base::Userinfo{.username = mask(user)};
    note(user, u.user->username);
    // Its parts are as secret on their own, decoded or as written.
    noteKnown(in.user->username);
    if (in.user->has_password) noteKnown(in.user->password);
    noteUserinfo(user);
  }

  if (!u.raw_query.empty()) u.raw_query = query(u.raw_query);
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
  auto looksLikeURL = [](std::string_view t) {
    return t.starts_with("http://") || t.starts_with("https://") || t.starts_with("/");
  };
  // The redacted URL, when the text is one and its redacted text form would
  // be read as one again: "https://?x" has no authority and prints as
  // "https:?x", which is text to the next run.
  auto asURL = [&](std::string_view t) -> std::optional<std::string> {
    if (!looksLikeURL(t)) return std::nullopt;
    auto u = base::Url::parse(t);
    if (!u) return std::nullopt;
    std::string r = url(*u).string();
    if (!looksLikeURL(r)) return std::nullopt;
    return r;
  };
  if (auto r = asURL(s)) return std::move(*r);
  // Masking a secret can make a text parse that did not (a control byte in
  // a token); it is then a URL, as the next run would read it.
  std::string t = Text(s);
  if (auto r = asURL(t)) return std::move(*r);
  return t;
}

std::string Redactor::rawURL(std::string_view s) const {
  size_t scheme = schemeLength(s);
  // Neither "scheme:" nor a path: nothing here is known to be a URL, so
  // nothing of it is written.
  if (scheme == 0 && !s.starts_with("/")) return {};
  std::string_view rest = s.substr(scheme);
  std::optional<std::string_view> fragment, rawQuery;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    rawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string out(s.substr(0, scheme));
  if (rest.starts_with("//")) {
    size_t slash = rest.find('/', 2);
    std::string_view authority = rest.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
    out.append("//");
    // Everything before the last "@" is user information, as a URL parser
    // reads it, so a password holding an "@" goes whole too.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      out.append(mask(authority.substr(0, at))).append(authority.substr(at));
      noteUserinfo(authority.substr(0, at));
    } else {
      out.append(authority);
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  out.append(Text(rest));
  if (rawQuery) out.append("?").append(query(*rawQuery));
  if (fragment) out.append("#").append(Text(*fragment));
  return out;
}

std::string Redactor::headerValue(std::string_view name, std::string_view v) const {
  std::string out = headerValueOf(name, v);
  note(v, out);
  return out;
}

std::string Redactor::cookieValue(std::string_view v) const {
  std::string m = mask(v);
  note(v, m);
  // A cookie's value as a jar reads it, without its quotes.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') note(v.substr(1, v.size() - 2), m);
  return m;
}

std::string Redactor::headerValueOf(std::string_view name, std::string_view v) const {
  std::string lower = base::toLower(name);
  if (lower == "cookie") {
    std::string out;
    size_t start = 0;
    for (;;) {
      size_t semi = v.find(';', start);
      std::string_view part = v.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
      if (size_t eq = part.find('='); eq != std::string_view::npos) {
        out.append(part.substr(0, eq)).append("=").append(cookieValue(base::trimSpace(part.substr(eq + 1))));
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
    out.append("=").append(cookieValue(base::trimSpace(first.substr(eq + 1))));
    if (semi != std::string_view::npos) out.append(v.substr(semi));
    return out;
  }
  if (lower == "authorization" || lower == "proxy-authorization") {
    size_t sp = v.find(' ');
    if (sp == std::string_view::npos) return mask(v);
    std::string_view credential = base::trimSpace(v.substr(sp + 1));
    std::string m = mask(credential);
    note(credential, m);
    return std::string(v.substr(0, sp)) + " " + m;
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

namespace {

// The length of the text before a character cut short at its end, when
// that text is UTF-8; npos otherwise.
size_t beforeCut(std::string_view b) {
  for (size_t k = 1; k <= 3 && k < b.size(); ++k) {
    if (incompleteCharacter(b.substr(b.size() - k)) && base::utf8::valid(b.substr(0, b.size() - k))) {
      return b.size() - k;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string Redactor::body(std::string_view b, bool truncated) const {
  if (b.empty()) return {};
  if (!truncated || base::utf8::valid(b)) return Text(b);
  // A body cut at the capture limit may end inside a character; that
  // stump is no text and goes. Any other invalid byte is part of the body,
  // and masking the secret that held it can leave the stump the only one.
  if (size_t n = beforeCut(b); n != std::string_view::npos) return Text(b.substr(0, n));
  std::string out = Text(b);
  if (size_t n = beforeCut(out); n != std::string_view::npos) return Text(std::string_view(out).substr(0, n));
  return out;
}

namespace {

// A copy of everything in a record but its bodies, which the redactor
// writes afresh: a copy of a long body would only be thrown away. The
// bindings name every field, so a field added to the records fails here
// until it is copied too.
// A message without what the redaction writes afresh: the head and the
// body, and a request's URLs; copying them first would only throw the copy
// away.
capture::Message bodiless(const capture::Message& m, bool request) {
  const auto& [method, url, rawURL, status, proto, header, body, truncated] = m;
  static_cast<void>(header);
  static_cast<void>(body);
  return capture::Message{.Method = method,
                          .URL = request ? base::HeapOptional<base::Url>() : url,
                          .RawURL = request ? std::string() : rawURL,
                          .StatusCode = status,
                          .Proto = proto,
                          .Header = {},
                          .Body = {},
                          .BodyTruncated = truncated};
}

capture::Flow bodiless(const capture::Flow& in) {
  const auto& [id, started, duration, scheme, clientIP, serverIP, error, req, resp, timing, replayedFrom, facts] = in;
  static_cast<void>(facts);  // a copy's facts start empty
  return capture::Flow{.ID = id,
                       .Started = started,
                       .Duration = duration,
                       .Scheme = scheme,
                       .ClientIP = clientIP,
                       .ServerIP = serverIP,
                       .Error = error,
                       .Req = bodiless(req, true),
                       .Resp = bodiless(resp, false),
                       .Timing = timing,
                       .ReplayedFrom = replayedFrom,
                       .facts = {}};
}

}  // namespace

capture::Flow Redactor::Flow(const capture::Flow& in) const {
  capture::Flow f = bodiless(in);
  f.Error = Text(in.Error);
  f.Req.URL = URL(in.Req.URL);
  // A request URL that did not parse is kept as the text it came as; it can
  // carry the same secrets as one that did.
  f.Req.RawURL = in.Req.RawURL.empty() ? std::string() : rawURL(in.Req.RawURL);
  if (ledger_) {
    note(in.Error, f.Error);
    note(in.Req.RawURL, f.Req.RawURL);
    if (in.Req.URL) note(in.Req.URL->string(), f.Req.URL->string());
  }
  f.Req.Header = header(in.Req.Header);
  f.Resp.Header = header(in.Resp.Header);
  f.Req.Body = body(in.Req.Body, in.Req.BodyTruncated);
  f.Resp.Body = body(in.Resp.Body, in.Resp.BodyTruncated);
  return f;
}

bool Redactor::knownIn(std::string& s) const {
  auto r = known(s);
  if (!r) return false;
  s = std::move(*r);
  return true;
}

// A URL's parts as its redaction reads them, the host aside: host names
// are not redacted.
bool Redactor::knownInURL(base::Url& u) const {
  bool changed = false;
  if (u.user) changed |= knownIn(u.user->username);
  if (knownIn(u.path)) {
    u.raw_path.clear();
    changed = true;
  }
  if (!u.raw_query.empty()) {
    std::string q;
    bool any = false;
    std::string_view raw = u.raw_query;
    size_t start = 0;
    for (;;) {
      size_t amp = raw.find('&', start);
      std::string_view part = raw.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
      size_t eq = part.find('=');
      std::string_view rawValue = eq == std::string_view::npos ? part : part.substr(eq + 1);
      auto decoded = base::queryUnescape(rawValue);
      if (auto t = known(decoded ? std::string_view(*decoded) : rawValue)) {
        if (eq != std::string_view::npos) q.append(part.substr(0, eq + 1));
        q.append(base::queryEscape(*t));
        any = true;
      } else {
        q.append(part);
      }
      if (amp == std::string_view::npos) break;
      q.push_back('&');
      start = amp + 1;
    }
    if (any) {
      u.raw_query = std::move(q);
      changed = true;
    }
  }
  if (knownIn(u.fragment)) {
    u.raw_fragment.clear();
    changed = true;
  }
  return changed;
}

void Redactor::settle(capture::Flow& f) const {
  if (!known_ || known_->empty()) return;
  knownIn(f.Error);
  if (f.Req.URL) knownInURL(*f.Req.URL);
  knownIn(f.Req.RawURL);
  for (base::Header* h : {&f.Req.Header, &f.Resp.Header}) {
    // A value that is a URL keeps its host, as the URL of the request does.
    auto value = [&](const std::string& v) -> std::optional<std::string> {
      if (v.starts_with("http://") || v.starts_with("https://") || v.starts_with("/")) {
        if (auto u = base::Url::parse(v)) {
          if (!knownInURL(*u)) return std::nullopt;
          return u->string();
        }
      }
      return known(v);
    };
    bool any = false;
    base::Header out;
    for (const base::Header::Field& field : h->fields()) {
      for (const std::string& v : field.values) {
        auto t = value(v);
        any |= t.has_value();
        out.add(field.name, t ? std::move(*t) : v);
      }
    }
    if (any) *h = std::move(out);
  }
  knownIn(f.Req.Body);
  knownIn(f.Resp.Body);
}

void Redactor::settle(diag::Issue& i) const {
  if (!known_ || known_->empty()) return;
  for (std::string* t : {&i.Title, &i.Detail, &i.Hint, &i.Key}) knownIn(*t);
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
