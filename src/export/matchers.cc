// The redactor's literal pre-tests and hand matchers: the cheap scans that
// tell when a pass cannot match a text, and the passes that are matched by
// hand rather than by RE2 (key=value pairs, JSON members, e-mail
// addresses), each written to find exactly what its expression would find.
#include <re2/re2.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/utf8.h"
#include "export/passes.h"

namespace pelwin::exporter::redaction {

// Asked once per match, so it is read by hand rather than by an expression.
bool isPlaceholder(std::string_view v) {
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

namespace {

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

}  // namespace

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

bool sensitiveName(const RE2& sensitiveKey, bool latin1, std::string_view name) {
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

}  // namespace pelwin::exporter::redaction
