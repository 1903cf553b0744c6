#include "export/har.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/base64.h"
#include "base/cookie.h"
#include "base/json.h"
#include "base/url.h"
#include "base/utf8.h"
#include "version/version.h"

namespace pelwin::exporter {
namespace {

using base::json::Writer;
using capture::Flow;
using diag::Issue;

// A duration as milliseconds, fractions kept.
double millis(base::Duration d) { return static_cast<double>(d.count()) / 1e6; }

// HAR's -1 for a phase that did not happen.
double optMillis(base::Duration d) { return d.count() > 0 ? millis(d) : -1; }

void nv(Writer& w, std::string_view name, std::string_view value) {
  w.beginObject().member("name", name).member("value", value).endObject();
}

// Header names in ascending byte order, the values of each in stored order.
void headerNV(Writer& w, const base::Header& h) {
  w.beginArray();
  for (const auto* f : h.sortedFields()) {
    for (const std::string& v : f->values) nv(w, f->name, v);
  }
  w.endArray();
}

// Every pair of every Cookie header value that parses as a whole.
void requestCookies(Writer& w, const base::Header& h) {
  w.beginArray();
  for (const std::string& line : h.values("Cookie")) {
    auto cookies = base::parseCookieHeader(line);
    if (!cookies) continue;
    for (const base::Cookie& c : *cookies) nv(w, c.name, c.value);
  }
  w.endArray();
}

// The name and value of every Set-Cookie line that parses.
void responseCookies(Writer& w, const base::Header& h) {
  w.beginArray();
  for (const std::string& line : h.values("Set-Cookie")) {
    if (auto c = base::parseSetCookie(line)) nv(w, c->name, c->value);
  }
  w.endArray();
}

// The decoded query pairs, keys in ascending byte order, the values of one
// key in their order.
void queryString(Writer& w, const std::optional<base::Url>& u) {
  w.beginArray();
  if (u && !u->raw_query.empty()) {
    base::Values q = u->query();
    for (const auto* p : q.sortedPairs()) nv(w, p->first, p->second);
  }
  w.endArray();
}

// Writes a body as "text" (and the encoding member `encodingKey` for a
// body that is not UTF-8, in its Base64 form).
void bodyText(Writer& w, const std::string& body, std::string_view encodingKey) {
  if (base::utf8::valid(body)) {
    w.member("text", body);
    return;
  }
  w.member("text", base::base64::encode(body));
  w.member(encodingKey, "base64");
}

void issue(Writer& w, const Issue& is) {
  w.beginObject();
  w.member("code", is.Code);
  w.member("severity", diag::String(is.Severity));
  w.member("title", is.Title);
  if (!is.Detail.empty()) w.member("detail", is.Detail);
  if (!is.Hint.empty()) w.member("hint", is.Hint);
  if (!is.SessionID.empty()) w.member("sessionId", is.SessionID);
  if (!is.Key.empty()) w.member("key", is.Key);
  w.endObject();
}

void request(Writer& w, const capture::Message& m) {
  w.key("request").beginObject();
  w.member("method", m.Method);
  w.key("url");
  if (m.URL) {
    w.string(m.URL->string());
  } else {
    w.string(m.RawURL);
  }
  w.member("httpVersion", m.Proto);
  w.key("cookies");
  requestCookies(w, m.Header);
  w.key("headers");
  headerNV(w, m.Header);
  w.key("queryString");
  queryString(w, m.URL);
  if (!m.Body.empty()) {
    w.key("postData").beginObject();
    w.member("mimeType", m.Header.first("Content-Type"));
    bodyText(w, m.Body, "_encoding");
    w.endObject();
  }
  w.member("headersSize", -1);
  w.member("bodySize", m.Body.size());
  w.endObject();
}

void response(Writer& w, const capture::Message& m) {
  w.key("response").beginObject();
  w.member("status", m.StatusCode);
  w.member("statusText", statusText(m.StatusCode));
  w.member("httpVersion", m.Proto);
  w.key("cookies");
  responseCookies(w, m.Header);
  w.key("headers");
  headerNV(w, m.Header);
  w.key("content").beginObject();
  w.member("size", m.Body.size());
  w.member("mimeType", m.Header.first("Content-Type"));
  if (!m.Body.empty()) bodyText(w, m.Body, "encoding");
  w.endObject();
  w.member("redirectURL", m.Header.first("Location"));
  w.member("headersSize", -1);
  w.member("bodySize", m.Body.size());
  w.endObject();
}

void entryOf(Writer& w, const Flow& f, const std::vector<const Issue*>* issues) {
  w.beginObject();
  w.member("startedDateTime", base::formatRFC3339Nano(f.Started));
  w.member("time", millis(f.Duration));
  request(w, f.Req);
  response(w, f.Resp);
  w.key("cache").beginObject().endObject();
  w.key("timings").beginObject();
  w.member("blocked", optMillis(f.Timing.Blocked));
  w.member("dns", optMillis(f.Timing.DNS));
  w.member("connect", optMillis(f.Timing.Connect));
  w.member("ssl", optMillis(f.Timing.TLS));
  w.member("send", millis(f.Timing.Send));
  w.member("wait", millis(f.Timing.Wait));
  w.member("receive", millis(f.Timing.Receive));
  w.endObject();
  if (!f.ServerIP.empty()) w.member("serverIPAddress", f.ServerIP);
  if (!f.Error.empty()) w.member("_error", f.Error);
  w.key("_pelwin").beginObject();
  w.member("id", f.ID);
  if (!f.ClientIP.empty()) w.member("clientIP", f.ClientIP);
  if (f.ReplayedFrom != 0) w.member("replayedFrom", f.ReplayedFrom);
  if (f.Req.BodyTruncated) w.member("requestBodyTruncated", true);
  if (f.Resp.BodyTruncated) w.member("responseBodyTruncated", true);
  if (issues != nullptr && !issues->empty()) {
    w.key("issues").beginArray();
    for (const Issue* is : *issues) issue(w, *is);
    w.endArray();
  }
  w.endObject();
  w.endObject();
}

}  // namespace


base::Result<void> WriteHAR(const Output& out, std::span<const capture::FlowPtr> flows, const HARMeta& meta) {
  base::Time saved = meta.SavedAt.isZero() ? base::Time::now() : meta.SavedAt;

  // Flow issues go on their entry, the rest on the log, each list in the
  // order given.
  std::vector<const Issue*> sessionIssues;
  std::unordered_map<int64_t, std::vector<const Issue*>> byFlow;
  for (const Issue& is : meta.Issues) {
    if (is.FlowID == 0 || !is.SessionID.empty()) {
      sessionIssues.push_back(&is);
    } else {
      byFlow[is.FlowID].push_back(&is);
    }
  }

  Writer w([&](std::string_view piece) { return out(piece); }, {.indent = " "});
  w.beginObject();
  w.key("log").beginObject();
  w.member("version", "1.2");
  w.key("creator").beginObject();
  w.member("name", "Pelwin");
  w.member("version", version::Semver);
  w.endObject();
  w.key("pages").beginArray().endArray();
  w.key("entries").beginArray();
  for (const capture::FlowPtr& f : flows) {
    auto it = byFlow.find(f->ID);
    entryOf(w, *f, it == byFlow.end() ? nullptr : &it->second);
  }
  w.endArray();
  w.key("_pelwin").beginObject();
  w.member("savedAt", base::formatRFC3339(saved.withOffset(0)));
  w.member("redacted", meta.Redacted);
  if (!sessionIssues.empty()) {
    w.key("sessionIssues").beginArray();
    for (const Issue* is : sessionIssues) issue(w, *is);
    w.endArray();
  }
  w.endObject();
  w.endObject();
  w.endObject();
  w.lineFeed();
  return w.finish();
}

}  // namespace pelwin::exporter
