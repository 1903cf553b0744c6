#include "update/update.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"
#include "base/url.h"
#include "engine/client.h"
#include "version/version.h"

namespace pelwin::update {
namespace {

constexpr size_t kMaxBody = 64;

// The three digit runs of "^\d+\.\d+\.\d+$" (ASCII digits only, nothing
// before or after), or nothing when `s` is not of that form.
std::optional<std::array<std::string_view, 3>> parts(std::string_view s) {
  std::array<std::string_view, 3> out;
  for (size_t i = 0; i < 3; ++i) {
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    out[i] = s.substr(0, n);
    s.remove_prefix(n);
    if (i < 2) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

// Compares two digit runs as numbers, however long they are.
int compareNumbers(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view d) {
    while (d.size() > 1 && d[0] == '0') d.remove_prefix(1);
    return d;
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

std::string ReleaseURL() { return fmt::format("https://{}/latest.txt", PELWIN_RELEASE_HOST); }

base::Result<std::string> Latest(std::stop_token stop, const std::string& url, const Config& cfg) {
  auto u = base::Url::parse(url);
  if (!u) return base::fail(u.error());
  // Direct connections only, whatever the environment or the system say.
  auto transport = engine::Transport::create(
      engine::TransportOptions{.systemRoots = true, .extraRoots = cfg.extraRoots, .proxy = std::nullopt});
  if (!transport) return base::fail(transport.error());
  engine::Client client(engine::ClientOptions{.transport = *transport, .timeout = cfg.timeout});

  engine::Request req;
  req.method = "GET";
  req.url = std::move(*u);
  req.stop = std::move(stop);
  req.header.set("User-Agent", "Pelwin/" + std::string(version::Semver) + " (" + std::string(version::OS) + ")");
  auto resp = client.send(std::move(req));
  if (!resp) return base::fail(resp.error());
  struct Closer {
    engine::Body& b;
    ~Closer() { b.close(); }
  } closer{*resp->body};
  if (resp->statusCode != 200) return base::failf("{}: {}", url, resp->status);
  auto body = engine::readAll(*resp->body, kMaxBody);
  if (!body) return base::fail(body.error());
  std::string_view v = base::trimSpace(*body);
  if (!parts(v)) return base::failf("{}: not a version number: {}", url, base::quote(v));
  return std::string(v);
}

bool Newer(std::string_view a, std::string_view b) {
  auto pa = parts(a), pb = parts(b);
  if (!pa || !pb) return false;
  for (size_t i = 0; i < 3; ++i) {
    if (int c = compareNumbers((*pa)[i], (*pb)[i]); c != 0) return c > 0;
  }
  return false;
}

std::string Check(std::stop_token stop, const Config& cfg) {
  auto latest = Latest(std::move(stop), cfg.url, cfg);
  if (!latest || !Newer(*latest, version::Semver)) return "";
  return *latest;
}

}  // namespace pelwin::update
