// The redactor's passes and their order: the expressions, compiled once
// for each encoding, the loops that replace their matches, and one run of
// every pass over a text in the order that keeps a secret whole (the user
// information of a URL before the tickets and tokens inside it, a ticket
// before the key that names it). Text that is valid UTF-8 is matched as
// UTF-8 (case folding then knows the long s and the Kelvin sign); any other
// text (a Windows-1252 page, a multipart upload, a header with a stray byte)
// is matched byte by byte in RE2's Latin-1 mode, where every byte above 0x7F
// is a character of its own that the value classes take in, so a secret next
// to a stray byte is still replaced whole and every other byte is kept.
//
// The expressions are matched with RE2 against the whole text at an offset,
// so that "^" and "\b" see what lies before the offset, exactly as a
// left-to-right replace-all does.
#include <re2/re2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/utf8.h"
#include "export/export.h"
#include "export/known.h"
#include "export/passes.h"
#include "export/rounds.h"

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

// Large enough that the DFA never runs out of room on a 10 MiB body and
// hands the search to the much slower NFA.
constexpr int64_t kMaxMem = int64_t{256} << 20;

RE2::Options options(bool latin1) {
  RE2::Options o;
  o.set_max_mem(kMaxMem);
  o.set_log_errors(false);
  if (latin1) o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

}  // namespace

redaction::Passes::Passes(bool latin1)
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
  for (const RE2* re :
       {&sensitiveKey, &ticket, &jwt, &authScheme, &loginPath, &userinfo, &formField, &xmlElement, &multipart}) {
    if (!re->ok()) die("cannot compile the redaction expressions");
  }
}

void redaction::die(const char* what) {
  std::fprintf(stderr, "pelwin: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

const Expressions& redaction::expressions() {
  static const Expressions e;
  return e;
}

const Passes& redaction::passesFor(std::string_view s) {
  return base::utf8::valid(s) ? expressions().utf8 : expressions().latin1;
}

namespace {

// A text being rewritten into `out`, which is written only from the first
// replacement that differs from its match on, so that an untouched text is
// never copied.
class Rewrite {
 public:
  Rewrite(std::string_view text, std::string& out) : text_(text), out_(out) {}

  // The match [start, end) replaced by what `repl` appends for its groups.
  template <class Repl>
  void replace(size_t start, size_t end, const Groups& g, Repl& repl) {
    thread_local std::string scratch;
    scratch.clear();
    repl(scratch, g);
    if (scratch == text_.substr(start, end - start)) return;
    if (!changed_) {
      changed_ = true;
      out_.clear();
      // Placeholders are mostly longer than what they replace.
      out_.reserve(text_.size() + text_.size() / 4 + 64);
    }
    out_.append(text_.substr(copied_, start - copied_)).append(scratch);
    copied_ = end;
  }

  // Whether the text changed; `out` then holds all of it.
  bool finish() {
    if (changed_) out_.append(text_.substr(copied_));
    return changed_;
  }

 private:
  std::string_view text_;
  std::string& out_;
  bool changed_ = false;
  size_t copied_ = 0;  // text before this is in `out`
};

// Every match of `re` in `text`, left to right and without overlap, handed
// to `repl`, which appends the replacement; the text between matches is
// kept. The result goes to `out` only when some replacement differs from
// its match; whether one did.
template <class Repl>
bool replaceAll(const RE2& re, bool latin1, std::string_view text, std::string& out, Repl repl) {
  const int n = re.NumberOfCapturingGroups() + 1;
  Groups g;
  Rewrite rewrite(text, out);
  size_t prevEnd = 0;  // the end of the match before
  size_t pos = 0;
  while (pos <= text.size()) {
    if (!re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, g.data(), n)) {
      break;
    }
    size_t start = static_cast<size_t>(g[0].data() - text.data());
    size_t end = start + g[0].size();
    // An empty match right after a match would replace the same spot twice.
    if (end > prevEnd || start == 0) rewrite.replace(start, end, g, repl);
    prevEnd = end;
    size_t width = latin1 ? (pos < text.size() ? 1 : 0) : base::utf8::decode(text.substr(pos)).size;
    if (pos + width > end) pos += width;
    else if (pos + 1 > end) ++pos;
    else pos = end;
  }
  return rewrite.finish();
}

// The same replacement loop for a pass whose matches are found by hand:
// `find` gives the leftmost match at or after a position, with its groups.
template <class Find, class Repl>
bool replaceEach(std::string_view text, std::string& out, Find find, Repl repl) {
  Groups g;
  Rewrite rewrite(text, out);
  size_t pos = 0;
  while (pos < text.size() && find(text, pos, g)) {
    size_t start = static_cast<size_t>(g[0].data() - text.data());
    size_t end = start + g[0].size();
    rewrite.replace(start, end, g, repl);
    pos = end;  // these matches are never empty
  }
  return rewrite.finish();
}

}  // namespace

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
        maskTo(out, m, Shape::kTicket);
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
        maskTo(out, m, Shape::kMail);
        out.append("@").append(kMailDomain);
      },
      abutting, everywhere);

  if (cur.data() == s.data() || cur == s) return false;
  if (cur.data() == spare.data()) buf.swap(spare);
  return true;
}

}  // namespace pelwin::exporter
