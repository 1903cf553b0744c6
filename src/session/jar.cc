#include "session/jar.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"

namespace pelwin::session {
namespace {

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// --- Punycode (RFC 3492), the encoding half ---------------------------------

constexpr int32_t kBase = 36, kDamp = 700, kInitialBias = 72, kInitialN = 128, kSkew = 38, kTMax = 26,
                  kTMin = 1;

// Additions wrap at 32 bits and a wrapped result is caught by its sign, as
// the encoder this mirrors does.
int32_t wrapAdd(int32_t a, int64_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a + b)); }

// No name longer than these resolves, so no such host can be a cookie's
// (RFC 1035); checking first keeps a forged host of megabytes away from
// the encoder, which is quadratic in the length of a label.
constexpr size_t kMaxHost = 253;
constexpr size_t kMaxLabel = 63;

char encodeDigit(int32_t d) { return d < 26 ? static_cast<char>('a' + d) : static_cast<char>('0' + d - 26); }

int32_t adapt(int32_t delta, int32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  int32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

std::vector<char32_t> runes(std::string_view s) {
  std::vector<char32_t> out;
  while (!s.empty()) {
    auto d = base::utf8::decode(s);
    out.push_back(d.rune);
    s.remove_prefix(d.size);
  }
  return out;
}

// "xn--" and the Punycode of one label, taken as it is (no case mapping or
// normalisation first).
std::optional<std::string> punycode(std::string_view label) {
  std::string out = "xn--";
  std::vector<char32_t> rs = runes(label);
  int32_t delta = 0, n = kInitialN, bias = kInitialBias, b = 0, remaining = 0;
  for (char32_t r : rs) {
    if (r < 0x80) {
      ++b;
      out.push_back(static_cast<char>(r));
    } else {
      ++remaining;
    }
  }
  int32_t h = b;
  if (b > 0) out.push_back('-');
  while (remaining != 0) {
    int32_t m = 0x7fffffff;
    for (char32_t r : rs) {
      int32_t ri = static_cast<int32_t>(r);
      if (m > ri && ri >= n) m = ri;
    }
    delta = wrapAdd(delta, static_cast<int64_t>(m - n) * (h + 1));
    if (delta < 0) return std::nullopt;
    n = m;
    for (char32_t r : rs) {
      int32_t ri = static_cast<int32_t>(r);
      if (ri < n) {
        delta = wrapAdd(delta, 1);
        if (delta < 0) return std::nullopt;
        continue;
      }
      if (ri > n) continue;
      int32_t q = delta;
      for (int32_t k = kBase;; k += kBase) {
        int32_t t = std::clamp(k - bias, kTMin, kTMax);
        if (q < t) break;
        out.push_back(encodeDigit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(encodeDigit(q));
      bias = adapt(delta, h + 1, h == b);
      delta = 0;
      ++h;
      --remaining;
    }
    delta = wrapAdd(delta, 1);
    ++n;
  }
  return out;
}

// A host no longer than a name can be, with no label longer than one can.
bool nameSized(std::string_view host) {
  if (host.size() > kMaxHost) return false;
  for (size_t start = 0;;) {
    size_t dot = host.find('.', start);
    size_t end = dot == std::string_view::npos ? host.size() : dot;
    if (end - start > kMaxLabel) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Each non-ASCII label as Punycode.
std::optional<std::string> toASCII(std::string_view host) {
  if (isASCII(host)) return std::string(host);
  std::string out;
  for (;;) {
    size_t dot = host.find('.');
    std::string_view label = host.substr(0, dot);
    if (isASCII(label)) {
      out.append(label);
    } else {
      auto enc = punycode(label);
      if (!enc) return std::nullopt;
      out.append(*enc);
    }
    if (dot == std::string_view::npos) return out;
    out.push_back('.');
    host.remove_prefix(dot + 1);
  }
}

// --- Hosts --------------------------------------------------------------------

bool hasPort(std::string_view host) {
  size_t colons = std::count(host.begin(), host.end(), ':');
  if (colons == 0) return false;
  if (colons == 1) return true;
  return host.front() == '[' && host.find("]:") != std::string_view::npos;
}

// The host part of "host:port" or "[v6]:port", by the rules of
// net.SplitHostPort; nullopt where it reports an error.
std::optional<std::string_view> splitHost(std::string_view hp) {
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t j = 0, k = 0;
  if (hp.front() == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos || end + 1 != i) return std::nullopt;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (hp.substr(j).find('[') != std::string_view::npos) return std::nullopt;
  if (hp.substr(k).find(']') != std::string_view::npos) return std::nullopt;
  return host;
}

// Lower case, no port, no trailing dot, Punycode for non-ASCII labels;
// nullopt for a host that cannot be read.
std::optional<std::string> canonicalHost(std::string_view host) {
  if (hasPort(host)) {
    auto h = splitHost(host);
    if (!h) return std::nullopt;
    host = *h;
  }
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (!nameSized(host)) return std::nullopt;
  auto encoded = toASCII(host);
  if (!encoded) return std::nullopt;
  // A host with a control byte collapses to the empty name rather than
  // being refused, as in Go's cookiejar.
  return base::printableASCIILower(*encoded).value_or("");
}

bool isIPv4(std::string_view s) {
  int val = 0, pos = 0, digits = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      if (digits == 1 && val == 0) return false;
      val = val * 10 + (c - '0');
      ++digits;
      if (val > 255) return false;
    } else if (c == '.') {
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.') return false;
      if (pos == 3) return false;
      ++pos;
      val = 0;
      digits = 0;
    } else {
      return false;
    }
  }
  return pos == 3;
}

// Anything with ':' or '%' counts as an address: no host name has them, and
// treating "::1%.example.com" as a name would make it a subdomain.
bool isIP(std::string_view host) {
  return host.find_first_of(":%") != std::string_view::npos || isIPv4(host);
}

// The last two labels, or the whole host when it is an address or has no
// inner dot.
std::string jarKey(const std::string& host) {
  if (isIP(host)) return host;
  size_t i = host.rfind('.');
  if (i == std::string::npos || i == 0) return host;
  // The search leaves out the byte before the last dot too, so "a..b" is
  // its own key.
  size_t prev = std::string_view(host).substr(0, i - 1).rfind('.');
  return prev == std::string_view::npos ? host : host.substr(prev + 1);
}

std::string defaultPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return "/";
  size_t i = path.rfind('/');
  if (i == 0) return "/";
  return std::string(path.substr(0, i));
}

bool hasDotSuffix(std::string_view s, std::string_view suffix) {
  return s.size() > suffix.size() && s[s.size() - suffix.size() - 1] == '.' && s.ends_with(suffix);
}

struct DomainType {
  std::string domain;
  bool host_only;
};

std::optional<DomainType> domainAndType(const std::string& host, std::string_view domain) {
  if (domain.empty()) return DomainType{host, true};
  if (isIP(host)) {
    // Only the address itself, compared as written, and the cookie stays
    // with that address.
    if (host != domain) return std::nullopt;
    return DomainType{host, true};
  }
  if (domain.front() == '.') domain.remove_prefix(1);
  if (domain.empty() || domain.front() == '.') return std::nullopt;
  auto lower = base::printableASCIILower(domain);
  if (!lower || lower->back() == '.') return std::nullopt;
  if (host != *lower && !hasDotSuffix(host, *lower)) return std::nullopt;
  return DomainType{std::move(*lower), false};
}

bool domainMatch(const std::string& host, const std::string& domain, bool host_only) {
  if (domain == host) return true;
  return !host_only && hasDotSuffix(host, domain);
}

bool pathMatch(std::string_view request, std::string_view path) {
  if (request == path) return true;
  if (request.starts_with(path)) {
    if (path.back() == '/') return true;
    if (request[path.size()] == '/') return true;
  }
  return false;
}

// When a session cookie ends, for the purpose of ordering and comparison.
const base::Time kEndOfTime = base::fromCivil(9999, 12, 31, 23, 59, 59, 0, 0);

}  // namespace

Jar::Jar(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = base::Time::now;
}

void Jar::setCookies(const base::Url& u, std::span<const base::Cookie> cookies) {
  if (cookies.empty()) return;
  if (u.scheme != "http" && u.scheme != "https") return;
  auto host = canonicalHost(u.host);
  if (!host) return;
  const std::string key = jarKey(*host);
  const std::string def_path = defaultPath(u.path);
  const base::Time now = clock_();

  auto sub = entries_.find(key);
  for (const base::Cookie& c : cookies) {
    Entry e;
    e.name = c.name;
    e.path = c.path.empty() || c.path.front() != '/' ? def_path : c.path;
    auto dt = domainAndType(*host, c.domain);
    if (!dt) continue;
    e.domain = std::move(dt->domain);
    e.host_only = dt->host_only;
    const std::string id = e.domain + ";" + e.path + ";" + e.name;

    // Max-Age beats Expires.
    bool remove = false;
    if (c.max_age < 0) {
      remove = true;
    } else if (c.max_age > 0) {
      // The lifetime in nanoseconds wraps at 64 bits as Go's
      // duration arithmetic does; an absurd Max-Age can thus land in the past.
      auto ns = static_cast<int64_t>(static_cast<uint64_t>(c.max_age) * 1'000'000'000ULL);
      e.expires = now.add(base::Duration(ns));
      e.persistent = true;
    } else if (c.expires.isZero()) {
      e.expires = kEndOfTime;
      e.persistent = false;
    } else if (!(c.expires > now)) {
      remove = true;
    } else {
      e.expires = c.expires;
      e.persistent = true;
    }

    if (remove) {
      if (sub != entries_.end()) {
        sub->second.erase(id);
        if (sub->second.empty()) {
          entries_.erase(sub);
          sub = entries_.end();
        }
      }
      continue;
    }

    e.value = c.value;
    e.quoted = c.quoted;
    e.secure = c.secure;
    e.http_only = c.http_only;
    e.same_site = c.same_site;

    if (sub == entries_.end()) sub = entries_.try_emplace(key).first;
    auto old = sub->second.find(id);
    if (old != sub->second.end()) {
      e.creation = old->second.creation;
      e.seq = old->second.seq;
      old->second = std::move(e);
    } else {
      e.creation = now;
      e.seq = next_seq_++;
      sub->second.emplace(id, std::move(e));
    }
  }
}

std::vector<base::Cookie> Jar::cookies(const base::Url& u) {
  std::vector<base::Cookie> out;
  if (u.scheme != "http" && u.scheme != "https") return out;
  auto host = canonicalHost(u.host);
  if (!host) return out;
  auto sub = entries_.find(jarKey(*host));
  if (sub == entries_.end()) return out;

  const base::Time now = clock_();
  const bool https = u.scheme == "https";
  const std::string_view path = u.path.empty() ? std::string_view("/") : std::string_view(u.path);

  std::vector<const Entry*> selected;
  for (auto it = sub->second.begin(); it != sub->second.end();) {
    const Entry& e = it->second;
    if (e.persistent && !(e.expires > now)) {
      it = sub->second.erase(it);
      continue;
    }
    if (domainMatch(*host, e.domain, e.host_only) && pathMatch(path, e.path) && (https || !e.secure)) {
      selected.push_back(&e);
    }
    ++it;
  }
  // RFC 6265 section 5.4: longer paths first, then earlier creation.
  std::sort(selected.begin(), selected.end(), [](const Entry* a, const Entry* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    if (a->creation != b->creation) return a->creation < b->creation;
    return a->seq < b->seq;
  });
  out.reserve(selected.size());
  for (const Entry* e : selected) {
    base::Cookie c;
    c.name = e->name;
    c.value = e->value;
    c.quoted = e->quoted;
    out.push_back(std::move(c));
  }
  if (sub->second.empty()) entries_.erase(sub);
  return out;
}

}  // namespace pelwin::session
