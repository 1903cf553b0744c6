// Rules that judge one flow on its own: caching headers, failures, slow
// answers, rewritten or duplicated headers, broken JSON and WebSocket
// upgrades. None of them reads the session.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/ints.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/strings.h"
#include "diag/rules.h"

namespace pelwin::diag {
namespace {

constexpr std::string_view kSep = " — ";

// Everything of a finding except what the occurrence fills in.
struct Variant {
  std::string_view code;
  diag::Severity severity;
  std::string_view title;
  std::string_view hint;
};

constexpr Variant kConflicting{
    "cache.conflicting-directives", Warning, "Conflicting Cache-Control directives",
    "Pick one policy: no-store means no caching at all, public and private pick the cache tier — drop the "
    "directive that contradicts the other."};
constexpr Variant kNoValidator{
    "cache.no-validator", Warning, "Cacheable response has no validator",
    "Send an ETag (or Last-Modified) so conditional revalidation can return 304 instead of the full body."};
constexpr Variant kNoStoreStatic{
    "cache.no-store-static", Warning, "no-store on a static resource",
    "Static assets should be cacheable (ETag + max-age); no-store forces a full refetch on every load."};
constexpr Variant k200Not304{
    "cache.200-not-304", Warning, "Revalidation returned 200 instead of 304",
    "Compare the ETag/Last-Modified the client was handed with the one the server now sends — a mismatching "
    "validator makes revalidation pointless."};
constexpr Variant kUpstream{"upstream.failed", Error, "Request failed or server error",
                            "Check upstream availability, timeouts, TLS, and proxy/LB health for this host."};
constexpr Variant kSlow{"timing.slow", Warning, "Slow response",
                        "Separate server processing (TTFB) from transfer (receive); compare against other backends."};
constexpr Variant kXFH{
    "header.xfh-mismatch", Warning, "X-Forwarded-* disagrees with the request",
    "The upstream sees a different host/scheme than the client — check the proxy header rewriting on this hop."};
constexpr Variant kDuplicate{
    "header.duplicate-conflict", Warning, "Duplicate header with conflicting values",
    "Two middlewares are each setting the header — find and dedupe the rewrite so one authority owns it."};
constexpr Variant kPreflight{
    "header.cors-preflight", Warning, "CORS preflight got no Access-Control-Allow-Origin",
    "The origin is not permitted by the API — the browser will block the real request; add the origin to the "
    "CORS allowlist."};
constexpr Variant kJSON{
    "json.malformed", Warning, "Malformed JSON response",
    "Replay the call and diff the body; check the declared Content-Length and any gateway/LB that truncates "
    "responses."};
constexpr Variant kWebSocket{"websocket", Info, "WebSocket upgrade",
                             "Expected — the tunnel is opaque; frame capture is deferred (D1)."};

Issue make(const Variant& v, const capture::Flow& f, std::string detail) {
  return Issue{.Code = std::string(v.code),
               .Severity = v.severity,
               .Title = std::string(v.title),
               .Detail = std::move(detail),
               .Hint = std::string(v.hint),
               .FlowID = f.ID};
}

// "METHOD URL", the start of most details.
std::string request(const capture::Flow& f) { return f.Req.Method + " " + urlString(f.Req.URL); }

// Built once, before any rule runs; the last path segment's extension,
// lower-cased, is looked up here.
constexpr std::array<std::string_view, 10> kStaticExtensions = {
    ".js", ".css", ".png", ".gif", ".jpeg", ".jpg", ".svg", ".woff", ".woff2", ".ico"};

// From the last "." of the last segment, dot included; empty without one.
std::string_view extension(std::string_view path) {
  for (size_t i = path.size(); i-- > 0 && path[i] != '/';) {
    if (path[i] == '.') return path.substr(i);
  }
  return {};
}

bool isStaticAsset(const base::Url& u) {
  std::string path = base::toLower(u.path);
  std::string_view ext = extension(path);
  return std::find(kStaticExtensions.begin(), kStaticExtensions.end(), ext) != kStaticExtensions.end();
}

// The codings the capture undoes before it stores a body, compared as the
// whole header value, exactly.
bool decodedByCapture(std::string_view contentEncoding) {
  return contentEncoding == "gzip" || contentEncoding == "deflate" || contentEncoding == "br" ||
         contentEncoding == "zstd";
}

}  // namespace

CacheControl parseCacheControl(const base::Header& resp) {
  CacheControl cc;
  std::string_view value = resp.first("Cache-Control");
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string part = base::toLower(base::trimSpace(value.substr(start, comma - start)));
    start = comma + 1;
    if (part.empty()) continue;
    std::string_view p = part;
    size_t eq = p.find('=');
    std::string_view name = base::trimSpace(p.substr(0, eq));
    std::string_view arg = eq == std::string_view::npos ? std::string_view() : p.substr(eq + 1);
    if (name == "max-age") {
      if (auto n = base::atoi(base::trim(base::trimSpace(arg), "\""))) cc.maxAge = *n;
      continue;
    }
    cc.directives.emplace(name);
  }
  return cc;
}

bool isJSONContentType(std::string_view contentType) {
  std::string mt = base::toLower(base::trimSpace(contentType.substr(0, contentType.find(';'))));
  return mt == "application/json" || mt == "text/json" || mt == "application/ds-json" || mt.ends_with("+json");
}

std::optional<int64_t> declaredLength(const base::Header& resp) {
  auto n = base::parseInt(resp.first("Content-Length"), 64);
  if (!n || *n < 0) return std::nullopt;
  return *n;
}

bool isWebSocket(const capture::Flow& f) {
  return f.Scheme == "ws" || f.Scheme == "wss" || f.Resp.StatusCode == 101 ||
         base::toLower(f.Req.Header.first("Upgrade")).find("websocket") != std::string::npos;
}

std::string duplicateConflicts(const base::Header& h) {
  std::vector<std::string> entries;
  for (const base::Header::Field& field : h.fields()) {
    // Several cookies in several lines is the normal shape of Set-Cookie.
    if (base::equalFold(field.name, "Set-Cookie")) continue;
    const std::vector<std::string>& vals = field.values;
    if (vals.size() < 2) continue;
    bool differ = std::any_of(vals.begin() + 1, vals.end(), [&](const std::string& v) { return v != vals[0]; });
    if (differ) entries.push_back(field.name + ": " + base::quoteList(vals));
  }
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const std::string& e : entries) {
    if (!out.empty()) out += ", ";
    out += e;
  }
  return out;
}

std::vector<Issue> cacheProblems(const capture::Flow& f, const session::Session&) {
  std::vector<Issue> out;
  CacheControl cc = parseCacheControl(f.Resp.Header);
  int status = f.Resp.StatusCode;

  std::vector<std::string> clauses;
  if (cc.has("no-store") && cc.maxAge > 0) clauses.push_back(fmt::format("no-store with max-age={}", cc.maxAge));
  if (cc.has("public") && cc.has("private")) clauses.push_back("public with private");
  if (!clauses.empty()) {
    std::string joined = clauses[0];
    for (size_t i = 1; i < clauses.size(); ++i) joined += "; " + clauses[i];
    out.push_back(make(kConflicting, f,
                       request(f) + std::string(kSep) + "Cache-Control: " +
                           base::quote(f.Resp.Header.first("Cache-Control")) + " (" + joined + ")"));
  }

  if (status == 200 && cc.maxAge > 0 && !cc.has("no-store") && f.Resp.Header.first("ETag").empty() &&
      f.Resp.Header.first("Last-Modified").empty()) {
    out.push_back(make(kNoValidator, f,
                       request(f) + fmt::format("{}200 with max-age={}, no ETag/Last-Modified", kSep, cc.maxAge)));
  }

  if (cc.has("no-store") && f.Req.URL && isStaticAsset(*f.Req.URL)) {
    out.push_back(make(kNoStoreStatic, f,
                       request(f) + std::string(kSep) + "Cache-Control: " +
                           base::quote(f.Resp.Header.first("Cache-Control")) + " on a static asset"));
  }

  std::string_view inm = f.Req.Header.first("If-None-Match");
  std::string_view ims = f.Req.Header.first("If-Modified-Since");
  if ((!inm.empty() || !ims.empty()) && status == 200) {
    out.push_back(make(k200Not304, f,
                       request(f) + std::string(kSep) + "If-None-Match: " + base::quote(inm) +
                           ", If-Modified-Since: " + base::quote(ims) + ", but response is 200"));
  }
  return out;
}

std::vector<Issue> upstreamFailed(const capture::Flow& f, const session::Session&) {
  // An upgraded connection has no ordinary response to judge.
  if (isWebSocket(f)) return {};
  int status = f.Resp.StatusCode;
  // An error text means the exchange failed whatever the status said: a
  // body cut off by the origin or the client after a 200 is no success.
  if (status != 0 && status < 500 && f.Error.empty()) return {};
  std::string detail = request(f) + std::string(kSep);
  detail += f.Error.empty() ? fmt::format("HTTP {}", status) : f.Error;
  return {make(kUpstream, f, std::move(detail))};
}

std::vector<Issue> slowResponse(const capture::Flow& f, const session::Session&) {
  // Read once: the settings may move the threshold while rules run.
  base::Duration limit = SlowThreshold();
  if (f.Duration < limit && f.Timing.Wait < limit) return {};
  return {make(kSlow, f,
               request(f) + std::string(kSep) + "total " + base::formatDurationMs(f.Duration) + ", TTFB " +
                   base::formatDurationMs(f.Timing.Wait))};
}

std::vector<Issue> headerRewrite(const capture::Flow& f, const session::Session&) {
  std::vector<Issue> out;
  const base::Header& req = f.Req.Header;

  std::vector<std::string> clauses;
  if (std::string_view xfh = req.first("X-Forwarded-Host"); !xfh.empty()) {
    std::string host(req.first("Host"));
    if (host.empty() && f.Req.URL) host = f.Req.URL->host;
    if (!host.empty() && !base::equalFold(xfh, host)) {
      clauses.push_back("X-Forwarded-Host " + base::quote(xfh) + " != Host " + base::quote(host));
    }
  }
  if (std::string_view xfp = req.first("X-Forwarded-Proto"); !xfp.empty()) {
    std::string scheme = f.Scheme;
    if (scheme.empty() && f.Req.URL) scheme = f.Req.URL->scheme;
    if (!scheme.empty() && !base::equalFold(xfp, scheme)) {
      clauses.push_back("X-Forwarded-Proto " + base::quote(xfp) + " != scheme " + base::quote(scheme));
    }
  }
  if (!clauses.empty()) {
    std::string detail = clauses[0];
    for (size_t i = 1; i < clauses.size(); ++i) detail += "; " + clauses[i];
    out.push_back(make(kXFH, f, std::move(detail)));
  }

  std::string parts;
  if (std::string d = duplicateConflicts(req); !d.empty()) parts = "request " + d;
  if (std::string d = duplicateConflicts(f.Resp.Header); !d.empty()) {
    parts += (parts.empty() ? "" : "; ") + ("response " + d);
  }
  if (!parts.empty()) out.push_back(make(kDuplicate, f, std::move(parts)));

  if (std::string_view acrm = req.first("Access-Control-Request-Method");
      !acrm.empty() && f.Resp.Header.first("Access-Control-Allow-Origin").empty()) {
    out.push_back(make(kPreflight, f,
                       "preflight " + request(f) + " (Access-Control-Request-Method: " + std::string(acrm) +
                           ") -> no Access-Control-Allow-Origin"));
  }
  return out;
}

std::vector<Issue> jsonMalformed(const capture::Flow& f, const session::Session&) {
  const capture::Message& resp = f.Resp;
  if (resp.StatusCode == 204 || resp.StatusCode == 304) return {};
  std::string_view contentType = resp.Header.first("Content-Type");
  if (contentType.empty() || !isJSONContentType(contentType) || resp.Body.empty()) return {};

  int64_t got = static_cast<int64_t>(resp.Body.size());
  // Content-Length counts the bytes on the wire; once the capture has
  // decoded the body it holds more bytes than that, so the comparison only
  // means something for a body stored as it came.
  std::optional<int64_t> declared;
  if (!decodedByCapture(resp.Header.first("Content-Encoding"))) declared = declaredLength(resp.Header);
  bool isShort = declared && got < *declared;
  bool truncated = resp.BodyTruncated;
  auto decoded = base::json::checkDecode(resp.Body);
  if (decoded && !isShort && !truncated) return {};

  std::string detail = request(f) + std::string(kSep) + std::string(contentType);
  if (!decoded) {
    const base::json::Invalid& why = decoded.error();
    if (why.syntax) {
      detail += fmt::format("{}unparseable JSON at byte offset {} of {}", kSep, why.offset, got);
    } else {
      detail += fmt::format("{}unparseable JSON: {}", kSep, why.text);
    }
  } else {
    detail += fmt::format("{}body parses but is shorter than declared", kSep);
  }
  if (isShort) {
    detail += fmt::format("{}declared Content-Length {}, got {} bytes (truncated on the wire)", kSep, *declared, got);
  }
  if (truncated) detail += fmt::format("{}body capture truncated at the cap", kSep);

  Issue i = make(kJSON, f, std::move(detail));
  i.Severity = isShort || truncated ? Warning : Error;
  return {std::move(i)};
}

std::vector<Issue> websocketUpgrade(const capture::Flow& f, const session::Session&) {
  if (!isWebSocket(f)) return {};
  return {make(kWebSocket, f, request(f))};
}

}  // namespace pelwin::diag
