#include "base/url.h"

#include <algorithm>
#include <unordered_set>

#include "base/quote.h"

namespace pelwin::base {
namespace {

// Where in a URL a piece of text sits decides which bytes it may carry
// unescaped.
enum class Mode {
  kPath,
  kPathSegment,
  kHost,
  kZone,
  kUserPassword,
  kQueryComponent,
  kFragment,
};

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned char unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return 0;
}

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;

  if (mode == Mode::kHost || mode == Mode::kZone) {
    // Sub-delims may form a reg-name; ':' and '[' ']' belong to the port and
    // IPv6 literal that we keep inside the host; '<' '>' '"' are let through
    // because a host cannot %-encode ASCII, so escaping them would make the
    // printed host unparseable.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
      case '+': case ',': case ';': case '=': case ':': case '[': case ']':
      case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }

  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';':
    case '=': case '?': case '@':
      switch (mode) {
        case Mode::kPath:
          // The path is handled as a whole, so only '?' would change meaning.
          return c == '?';
        case Mode::kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          // ':' separates user from password when parsing.
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }

  if (mode == Mode::kFragment) {
    // The remaining sub-delims may stay in a fragment; the single quote is
    // still escaped because callers long relied on that.
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

Error escapeError(std::string_view s) {
  return Error("invalid URL escape " + quote(s));
}

Result<std::string> unescape(std::string_view s, Mode mode) {
  size_t n = 0;
  bool has_plus = false;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      ++n;
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return base::fail(escapeError(s.substr(i, 3)));
      }
      // A host may %-encode only non-ASCII bytes, except %25 which starts
      // the zone of an IPv6 literal.
      if (mode == Mode::kHost && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return base::fail(escapeError(s.substr(i, 3)));
      }
      if (mode == Mode::kZone) {
        // Escapes in a zone may only spell bytes that could be written
        // directly, and the space some systems put in their zone names.
        auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        if (s.substr(i, 3) != "%25" && v != ' ' && shouldEscape(v, Mode::kHost)) {
          return base::fail(escapeError(s.substr(i, 3)));
        }
      }
      i += 3;
    } else if (c == '+') {
      has_plus = mode == Mode::kQueryComponent;
      ++i;
    } else {
      if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && shouldEscape(c, mode)) {
        return base::fail("invalid character " + quote(s.substr(i, 1)) + " in host name");
      }
      ++i;
    }
  }

  if (n == 0 && !has_plus) return std::string(s);

  std::string t;
  t.reserve(s.size() - 2 * n);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      t.push_back(static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2])));
      i += 2;
    } else if (c == '+') {
      t.push_back(mode == Mode::kQueryComponent ? ' ' : '+');
    } else {
      t.push_back(c);
    }
  }
  return t;
}

// The host as written in a URL. The zone of an IPv6 literal keeps its
// bytes beyond ASCII as they are: a zone may hold them, but not as escapes,
// so "%FF" there would make the text unparseable.
std::string escapeHost(std::string_view host);

std::string escape(std::string_view s, Mode mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  size_t hex_count = 0;
  bool any = false;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (shouldEscape(c, mode)) {
      any = true;
      if (!(c == ' ' && mode == Mode::kQueryComponent)) ++hex_count;
    }
  }
  if (!any) return std::string(s);

  std::string t;
  t.reserve(s.size() + 2 * hex_count);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && mode == Mode::kQueryComponent) {
      t.push_back('+');
    } else if (shouldEscape(c, mode)) {
      t.push_back('%');
      t.push_back(kUpperHex[c >> 4]);
      t.push_back(kUpperHex[c & 15]);
    } else {
      t.push_back(ch);
    }
  }
  return t;
}

std::string escapeHost(std::string_view host) {
  size_t zone = host.starts_with('[') ? host.find('%') : std::string_view::npos;
  size_t close = host.rfind(']');
  if (zone == std::string_view::npos || close == std::string_view::npos || close < zone) {
    return escape(host, Mode::kHost);
  }
  std::string out = escape(host.substr(0, zone), Mode::kHost);
  out += "%25";
  std::string_view z = host.substr(zone + 1, close - zone - 1);
  for (size_t i = 0; i < z.size();) {
    size_t j = i;
    while (j < z.size() && static_cast<unsigned char>(z[j]) >= 0x80) ++j;
    out.append(z.substr(i, j - i));
    size_t k = j;
    while (k < z.size() && static_cast<unsigned char>(z[k]) < 0x80) ++k;
    out += escape(z.substr(j, k - j), Mode::kHost);
    i = k;
  }
  out += escape(host.substr(close), Mode::kHost);
  return out;
}

// Whether `s` is acceptable as the written form of a path or fragment: it
// holds no byte that escaping would have to change. Sub-delims and brackets
// are checked here because shouldEscape is stricter than RFC 3986 about them.
bool validEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
      case '+': case ',': case ';': case '=': case ':': case '@':
      case '[': case ']':
      case '%':
        break;
      default:
        if (shouldEscape(c, mode)) return false;
    }
  }
  return true;
}

bool containsCTLByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool validUserinfo(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (isAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$':
      case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

// A scheme is letters first, then letters, digits, '+', '-', '.', up to ':'.
// Anything else before the first ':' means there is no scheme at all.
Result<SchemeSplit> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    return SchemeSplit{{}, raw};
  }
  return SchemeSplit{{}, raw};
}

Result<std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    // An IP literal, RFC 3986 and RFC 6874: "[fe80::1]", "[fe80::1%25en0]",
    // "[fe80::1]:80".
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return fail("missing ']' in host");
    std::string_view colon_port = host.substr(i + 1);
    if (!validOptionalPort(colon_port)) {
      return failf("invalid port {} after host", quote(colon_port));
    }
    // "%25" starts the zone, which may use escapes the host itself may not.
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = unescape(host.substr(0, zone), Mode::kHost);
      if (!h1) return base::fail(h1.error());
      auto h2 = unescape(host.substr(zone, i - zone), Mode::kZone);
      if (!h2) return base::fail(h2.error());
      auto h3 = unescape(host.substr(i), Mode::kHost);
      if (!h3) return base::fail(h3.error());
      return *h1 + *h2 + *h3;
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colon_port = host.substr(i);
    if (!validOptionalPort(colon_port)) {
      return failf("invalid port {} after host", quote(colon_port));
    }
  }
  return unescape(host, Mode::kHost);
}

struct Authority {
  std::optional<Userinfo> user;
  std::string host;
};

Result<Authority> parseAuthority(std::string_view authority) {
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return base::fail(host.error());
  Authority out;
  out.host = std::move(*host);
  if (at == std::string_view::npos) return out;

  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return fail("net/url: invalid userinfo");
  Userinfo u;
  size_t colon = userinfo.find(':');
  auto name = unescape(userinfo.substr(0, colon), Mode::kUserPassword);
  if (!name) return base::fail(name.error());
  u.username = std::move(*name);
  if (colon != std::string_view::npos) {
    auto password = unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!password) return base::fail(password.error());
    u.password = std::move(*password);
    u.has_password = true;
  }
  out.user = std::move(u);
  return out;
}

Result<void> setPath(Url& u, std::string_view p) {
  auto path = unescape(p, Mode::kPath);
  if (!path) return base::fail(path.error());
  u.path = std::move(*path);
  // Keeping the written form only when it differs stops callers from
  // depending on it where the default escaping says the same.
  if (escape(u.path, Mode::kPath) == p) {
    u.raw_path.clear();
  } else {
    u.raw_path = std::string(p);
  }
  return {};
}

Result<void> setFragment(Url& u, std::string_view f) {
  auto frag = unescape(f, Mode::kFragment);
  if (!frag) return base::fail(frag.error());
  u.fragment = std::move(*frag);
  if (escape(u.fragment, Mode::kFragment) == f) {
    u.raw_fragment.clear();
  } else {
    u.raw_fragment = std::string(f);
  }
  return {};
}

Result<Url> parseInner(std::string_view raw, bool via_request) {
  if (containsCTLByte(raw)) return fail("net/url: invalid control character in URL");
  if (raw.empty() && via_request) return fail("empty url");

  Url url;
  if (raw == "*") {
    url.path = "*";
    return url;
  }

  auto split = getScheme(raw);
  if (!split) return base::fail(split.error());
  url.scheme = toLower(split->scheme);
  std::string_view rest = split->rest;

  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      // A rootless path after a scheme is opaque (RFC 3986).
      url.opaque = std::string(rest);
      return url;
    }
    if (via_request) return fail("invalid URI for request");
    // A colon in the first segment of a relative reference would read as a
    // scheme ("cache_object:foo/bar").
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return fail("first path segment in URL cannot contain colon");
    }
  }

  if ((!url.scheme.empty() || (!via_request && !rest.starts_with("///"))) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    auto a = parseAuthority(authority);
    if (!a) return base::fail(a.error());
    url.user = std::move(a->user);
    url.host = std::move(a->host);
  } else if (!url.scheme.empty() && rest.starts_with('/')) {
    // "mailto:/x" has no authority at all, which is not an empty one.
    url.omit_host = true;
  }

  if (auto r = setPath(url, rest); !r) return base::fail(r.error());
  return url;
}

Error parseError(std::string_view raw, Error cause) {
  std::string text = "parse " + quote(raw) + ": " + cause.text();
  return Error(std::move(text), std::move(cause));
}

// Removes dot segments (RFC 3986 section 5.2.4) from the merge of `base` and
// `ref`, both in escaped form, so that escaped slashes stay inside segments.
std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = std::string(base);
  } else if (ref[0] != '/') {
    size_t i = base.rfind('/');
    full = std::string(i == std::string_view::npos ? std::string_view{} : base.substr(0, i + 1));
    full.append(ref);
  } else {
    full = std::string(ref);
  }
  if (full.empty()) return {};

  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view{};

    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      // Everything after the leading '/' written above.
      std::string_view str = std::string_view(dst).substr(1);
      size_t index = str.rfind('/');
      if (index == std::string_view::npos) {
        dst.resize(1);
        first = true;
      } else {
        dst.resize(1 + index);
      }
    } else {
      if (!first) dst.push_back('/');
      dst.append(elem);
      first = false;
    }
  }
  if (elem == "." || elem == "..") dst.push_back('/');

  // The leading '/' written above, unless the path already had one.
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

// The host and the port of a URL's host field. A port that is not all
// digits is taken as part of the host; the host is not checked.
std::pair<std::string_view, std::string_view> urlSplitHostPort(std::string_view host_port) {
  std::string_view host = host_port;
  std::string_view port;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, port};
}

}  // namespace

// --- Userinfo ---

std::string Userinfo::string() const {
  std::string s = escape(username, Mode::kUserPassword);
  if (has_password) {
    s.push_back(':');
    s += escape(password, Mode::kUserPassword);
  }
  return s;
}

// --- Values ---

void Values::set(std::string_view key, std::string value) {
  auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const Pair& p) { return p.first == key; });
  if (it == pairs_.end()) {
    pairs_.emplace_back(std::string(key), std::move(value));
    return;
  }
  it->second = std::move(value);
  ++it;
  pairs_.erase(std::remove_if(it, pairs_.end(), [&](const Pair& p) { return p.first == key; }), pairs_.end());
}

void Values::del(std::string_view key) {
  std::erase_if(pairs_, [&](const Pair& p) { return p.first == key; });
}

std::string Values::get(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (k == key) return v;
  }
  return {};
}

bool Values::has(std::string_view key) const {
  return std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair& p) { return p.first == key; });
}

std::vector<std::string> Values::all(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs_) {
    if (k == key) out.push_back(v);
  }
  return out;
}

std::vector<std::string> Values::keys() const {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const auto& p : pairs_) {
    if (seen.insert(p.first).second) out.push_back(p.first);
  }
  return out;
}

std::vector<const Values::Pair*> Values::sortedPairs() const {
  std::vector<const Pair*> sorted;
  sorted.reserve(pairs_.size());
  for (const auto& p : pairs_) sorted.push_back(&p);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Pair* a, const Pair* b) { return a->first < b->first; });
  return sorted;
}

std::string Values::encode() const {
  std::string out;
  for (const Pair* p : sortedPairs()) {
    if (!out.empty()) out.push_back('&');
    out += escape(p->first, Mode::kQueryComponent);
    out.push_back('=');
    out += escape(p->second, Mode::kQueryComponent);
  }
  return out;
}

// --- Url ---

Result<Url> Url::parse(std::string_view raw) {
  size_t hash = raw.find('#');
  std::string_view u = raw.substr(0, hash);
  auto url = parseInner(u, false);
  if (!url) return base::fail(parseError(u, url.error()));
  if (hash == std::string_view::npos) return url;
  std::string_view frag = raw.substr(hash + 1);
  if (frag.empty()) return url;
  if (auto r = setFragment(*url, frag); !r) return base::fail(parseError(raw, r.error()));
  return url;
}

Result<Url> Url::parseRequestURI(std::string_view raw) {
  auto url = parseInner(raw, true);
  if (!url) return base::fail(parseError(raw, url.error()));
  return url;
}

std::string Url::escapedPath() const {
  if (!raw_path.empty() && validEncoded(raw_path, Mode::kPath)) {
    auto p = unescape(raw_path, Mode::kPath);
    if (p && *p == path) return raw_path;
  }
  if (path == "*") return "*";  // the asterisk request target stays as it is
  return escape(path, Mode::kPath);
}

std::string Url::escapedFragment() const {
  if (!raw_fragment.empty() && validEncoded(raw_fragment, Mode::kFragment)) {
    auto f = unescape(raw_fragment, Mode::kFragment);
    if (f && *f == fragment) return raw_fragment;
  }
  return escape(fragment, Mode::kFragment);
}

std::string Url::string() const {
  std::string buf;
  if (!scheme.empty()) {
    buf += scheme;
    buf.push_back(':');
  }
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    std::string p = escapedPath();
    // A path that begins with "//" must not follow a scheme, or nothing at
    // all unless a third "/" follows, or it would read back as an authority.
    const bool doubleSlash = p.starts_with("//");
    bool authority = false;
    if (!scheme.empty() || !host.empty() || user) {
      if (!(omit_host && host.empty() && !user) || doubleSlash) {
        if (!host.empty() || !path.empty() || user) {
          buf += "//";
          authority = true;
        }
        if (user) {
          buf += user->string();
          buf.push_back('@');
        }
        if (!host.empty()) buf += escapeHost(host);
      }
    }
    if (doubleSlash && !authority && !p.starts_with("///")) {
      // No scheme to hang an empty authority on: the first "/" escaped
      // keeps the path a path.
      buf += "%2F";
      p.erase(0, 1);
    }
    if (!p.empty() && p[0] != '/' && !host.empty()) buf.push_back('/');
    if (buf.empty()) {
      // A colon in the first segment of a relative path would read as a
      // scheme. It is escaped rather than put behind "./" (RFC 3986 section
      // 4.2), which would read back as a different path.
      size_t end = std::min(p.find('/'), p.size());
      for (size_t i = p.find(':'); i < end; i = p.find(':', i)) {
        p.replace(i, 1, "%3A");
        end += 2;
      }
    }
    buf += p;
  }
  if (force_query || !raw_query.empty()) {
    buf.push_back('?');
    buf += raw_query;
  }
  if (!fragment.empty()) {
    buf.push_back('#');
    buf += escapedFragment();
  }
  return buf;
}

std::string Url::requestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    result = escapedPath();
    if (result.empty()) result = "/";
  } else if (result.starts_with("//")) {
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) {
    result.push_back('?');
    result += raw_query;
  }
  return result;
}

std::string Url::hostname() const { return std::string(urlSplitHostPort(host).first); }

std::string Url::port() const { return std::string(urlSplitHostPort(host).second); }

Url Url::resolveReference(const Url& ref) const {
  Url url = ref;
  if (ref.scheme.empty()) url.scheme = scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.user) {
    // An absolute or network-path reference: only its own dot segments go.
    // The resolved path is a valid escaping, so setting it cannot fail.
    (void)setPath(url, resolvePath(ref.escapedPath(), ""));
    return url;
  }
  if (!ref.opaque.empty()) {
    url.user.reset();
    url.host.clear();
    url.path.clear();
    url.raw_path.clear();
    return url;
  }
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    url.raw_query = raw_query;
  }
  url.host = host;
  url.user = user;
  (void)setPath(url, resolvePath(escapedPath(), ref.escapedPath()));
  return url;
}

Result<Url> Url::parseRef(std::string_view ref) const {
  auto r = parse(ref);
  if (!r) return base::fail(r.error());
  return resolveReference(*r);
}

Values Url::query() const { return parseQueryLenient(raw_query); }

// --- Queries and escaping ---

Values parseQueryLenient(std::string_view query, std::optional<Error>* error) {
  Values out;
  std::optional<Error> err;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      // This one wins over an earlier bad escape: it is the error that
      // says why a whole class of pairs went missing.
      err = Error("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), Mode::kQueryComponent);
    if (!key) {
      if (!err) err = key.error();
      continue;
    }
    auto value = unescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1),
                          Mode::kQueryComponent);
    if (!value) {
      if (!err) err = value.error();
      continue;
    }
    out.add(std::move(*key), std::move(*value));
  }
  if (error != nullptr) *error = std::move(err);
  return out;
}

Result<Values> parseQuery(std::string_view query) {
  std::optional<Error> err;
  Values v = parseQueryLenient(query, &err);
  if (err) return base::fail(std::move(*err));
  return v;
}

std::string queryEscape(std::string_view s) { return escape(s, Mode::kQueryComponent); }

Result<std::string> queryUnescape(std::string_view s) { return unescape(s, Mode::kQueryComponent); }

std::string pathEscape(std::string_view s) { return escape(s, Mode::kPathSegment); }

Result<std::string> pathUnescape(std::string_view s) { return unescape(s, Mode::kPathSegment); }

// --- Host and port ---

Result<HostPort> splitHostPort(std::string_view hostport) {
  auto addrErr = [&](std::string_view why) {
    std::string text = hostport.empty() ? std::string(why) : fmt::format("address {}: {}", hostport, why);
    return base::fail(std::move(text));
  };
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";

  size_t i = hostport.rfind(':');
  if (i == std::string_view::npos) return addrErr(kMissingPort);

  std::string_view host;
  size_t j = 0;
  size_t k = 0;
  if (hostport[0] == '[') {
    // The first ']' must come just before the last ':'.
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) return addrErr("missing ']' in address");
    if (end + 1 == hostport.size()) return addrErr(kMissingPort);
    if (end + 1 != i) {
      if (hostport[end + 1] == ':') return addrErr(kTooManyColons);
      return addrErr(kMissingPort);
    }
    host = hostport.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hostport.substr(0, i);
    if (host.find(':') != std::string_view::npos) return addrErr(kTooManyColons);
  }
  if (hostport.substr(j).find('[') != std::string_view::npos) return addrErr("unexpected '[' in address");
  if (hostport.substr(k).find(']') != std::string_view::npos) return addrErr("unexpected ']' in address");
  return HostPort{std::string(host), std::string(hostport.substr(i + 1))};
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace pelwin::base
