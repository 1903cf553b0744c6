#include "ui/model/compose.h"

#include <fmt/format.h>

#include "base/duration.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/url.h"

namespace pelwin::ui {

std::string headerText(const base::Header& header) {
  std::string out;
  for (const base::Header::Field* f : header.sortedFields()) {
    for (const std::string& v : f->values) {
      if (!out.empty()) out.push_back('\n');
      out.append(f->name).append(": ").append(v);
    }
  }
  return out;
}

base::Result<base::Header> parseHeaderText(std::string_view text) {
  base::Header h;
  int number = 0;
  for (size_t start = 0; start <= text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::trimSpace(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    size_t colon = line.find(':');
    std::string_view name = colon == std::string_view::npos ? std::string_view() : base::trimSpace(line.substr(0, colon));
    if (name.empty()) return base::failf("line {}: want \"Name: value\", got {}", number + 1, base::quote(line));
    h.add(name, std::string(base::trimSpace(line.substr(colon + 1))));
  }
  return h;
}

base::Result<engine::Request> buildRequest(std::string_view method, std::string_view url, std::string_view headers,
                                           std::string_view body) {
  std::string m = base::toUpper(base::trimSpace(method));
  if (m.empty()) m = "GET";
  auto u = base::Url::parse(base::trimSpace(url));
  if (!u) return base::fail(base::wrap("url", u.error()));
  if (!u->isAbs()) return base::failf("url: {} is not absolute (want http://… or https://…)", base::quote(url));
  if (u->scheme != "http" && u->scheme != "https") {
    return base::failf("url: unsupported scheme {} (want http or https)", base::quote(u->scheme));
  }
  auto h = parseHeaderText(headers);
  if (!h) return base::fail(h.error());

  // The request takes the URL as text, as it would have been typed.
  if (!base::isToken(m)) return base::failf("request: net/http: invalid method {}", base::quote(m));
  auto again = base::Url::parse(u->string());
  if (!again) return base::fail(base::wrap("request", again.error()));
  // "h:" names the default port.
  if (again->host.ends_with(':')) again->host.pop_back();
  engine::Request req;
  req.method = std::move(m);
  req.url = std::move(*again);
  req.header = std::move(*h);
  engine::setBody(req, std::string(body));
  return req;
}

base::Header replayHeaders(const base::Header& header) {
  base::Header out;
  for (const base::Header::Field& f : header.fields()) {
    if (f.name.starts_with(':')) continue;
    for (const std::string& v : f.values) out.add(f.name, v);
  }
  return out;
}

std::string replayedText(int64_t flowID, int status, base::Duration elapsed) {
  return fmt::format("replayed #{} → {} in {}", flowID, status, base::formatDurationMs(elapsed));
}

std::string sentText(int status, base::Duration elapsed) {
  return fmt::format("sent → {} in {}", status, base::formatDurationMs(elapsed));
}

}  // namespace pelwin::ui
