// The redactor: keyed placeholders for secrets and personal data in URLs,
// headers, bodies and error texts, the ledger of what was masked for the
// findings' texts, and the values masked anywhere that are masked wherever
// else they stand. The text passes are in passes.cc, their pre-tests and
// hand matchers in matchers.cc, the rounds in rounds.cc.
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <re2/re2.h>

#include <algorithm>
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
      maskTo(out.Key, part, Shape::kTicket);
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
  if (known_ && !v.empty() && !isPlaceholder(v)) known_->add(v, Shape::kPlain);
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
    if (at.shape == Shape::kTicket) out.append(v.substr(0, v.find('-') + 1));
    placeholderTo(out, v);
    if (at.shape == Shape::kMail) out.append("@").append(kMailDomain);
    copied = at.end;
  }
  out.append(s.substr(copied));
  return out;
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
