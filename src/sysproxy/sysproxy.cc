#include "sysproxy/sysproxy.h"

#include "base/fs.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/url.h"
#include "sysproxy/winbackend.h"

namespace pelwin::sysproxy {
namespace {

using base::Error;
using base::Result;

std::unexpected<Error> wrapped(std::string_view prefix, const Error& e) {
  return base::fail(base::wrap(prefix, e));
}

Result<journal> decodeJournal(std::string_view doc) {
  journal j;
  base::json::Reader r(doc);
  auto readSnapshot = [&](Snapshot& m) {
    r.object([&](std::string_view k) {
      // A key that comes again is decoded afresh, not merged.
      std::string& v = m[std::string(k)];
      v.clear();
      r.read(v);
    });
  };
  r.record({
      {"proxy", [&] { r.pointer(j.Proxy, readSnapshot); }},
      {"addr", j.Addr},
      {"caInstalled", j.CAInstalled},
  });
  if (auto ok = r.finish(); !ok) return base::fail(ok.error());
  return j;
}

std::string encodeJournal(const journal& j) {
  std::string doc;
  base::json::Writer w(doc, {.indent = "  "});
  w.beginObject();
  if (j.Proxy && !j.Proxy->empty()) {
    w.key("proxy").beginObject();
    for (const auto& [k, v] : *j.Proxy) w.member(k, v);
    w.endObject();
  }
  if (!j.Addr.empty()) w.member("addr", j.Addr);
  w.member("caInstalled", j.CAInstalled);
  w.endObject();
  return doc;
}

// Both steps' failures, one per line; the first stays the cause.
Result<void> join(const Result<void>& a, const Result<void>& b) {
  if (a && b) return {};
  if (!b) {
    if (a) return b;
    return base::fail(Error(a.error().text() + "\n" + b.error().text(), a.error()));
  }
  return a;
}

}  // namespace

Error errUnsupported() {
  return Error("setting up this system automatically is not supported here; see pelwin export-ca for manual steps",
               &kUnsupported);
}

Result<std::unique_ptr<Manager>> newManager(std::unique_ptr<backend> b, std::string_view listenAddr,
                                            std::string certDER, std::string pemPath, std::string journalPath) {
  auto hp = base::splitHostPort(listenAddr);
  if (!hp) {
    return base::fail(
        Error("sysproxy: listener address " + base::quote(listenAddr) + ": " + hp.error().text(), hp.error()));
  }
  // A listener on every interface is reached through loopback.
  if (hp->host.empty() || hp->host == "0.0.0.0" || hp->host == "::") hp->host = "127.0.0.1";

  std::unique_ptr<Manager> m(new Manager());
  m->b = std::move(b);
  m->path = std::move(journalPath);
  m->host = std::move(hp->host);
  m->port = std::move(hp->port);
  m->cert = std::move(certDER);
  m->pemPath = std::move(pemPath);
  if (!m->path.empty()) {
    auto data = base::readSmallFile(m->path);
    if (!data) {
      if (!data.error().is(base::kNotExist)) return wrapped("sysproxy: read journal", data.error());
    } else {
      auto j = decodeJournal(*data);
      if (!j) return wrapped("sysproxy: journal " + m->path, j.error());
      m->j = std::move(*j);
    }
  }
  return m;
}

Result<std::unique_ptr<Manager>> New(std::string_view listenAddr, std::string certDER, std::string pemPath,
                                     std::string journalPath) {
  std::unique_ptr<backend> b;
#ifdef _WIN32
  b = newWinBackend(systemAPI());
#endif
  return newManager(std::move(b), listenAddr, std::move(certDER), std::move(pemPath), std::move(journalPath));
}

Result<std::string> DefaultJournalPath() {
  auto dir = base::userConfigDir();
  if (!dir) return base::fail(dir.error());
  return base::joinPath(base::joinPath(*dir, "pelwin"), "system.json");
}

bool Manager::Routed() const {
  std::lock_guard l(mu);
  return j.Proxy.has_value();
}

Result<std::string> Manager::Recover() {
  std::lock_guard l(mu);
  if (!j.Proxy || !b) return std::string();
  std::string h = host, p = port;
  if (auto hp = base::splitHostPort(j.Addr)) {
    h = std::move(hp->host);
    p = std::move(hp->port);
  }
  auto still = b->routedTo(h, p);
  if (!still) return wrapped("sysproxy: check the proxy setting", still.error());
  if (*still) {
    if (auto r = b->restore(*j.Proxy); !r) return wrapped("sysproxy: restore the proxy setting", r.error());
  }
  // Pointing elsewhere now, the user changed the setting since: the entry
  // is stale and nothing is put back over the user's choice.
  j.Proxy.reset();
  j.Addr.clear();
  if (auto r = save(); !r) return base::fail(r.error());
  return *still ? std::string("Restored the system proxy setting left over from the last run.") : std::string();
}

Result<void> Manager::Enable() {
  std::lock_guard l(mu);
  if (!b) return base::fail(errUnsupported());
  auto have = b->caInstalled(cert);
  if (!have) return wrapped("check the certificate store", have.error());
  if (!*have) {
    if (auto r = b->installCA(cert, pemPath); !r) return wrapped("install the CA certificate", r.error());
    // Only what the program installed itself is ever removed at shutdown.
    j.CAInstalled = true;
    if (auto r = save(); !r) return r;
  }
  if (j.Proxy) return {};
  auto snap = b->snapshot();
  if (!snap) return wrapped("read the proxy setting", snap.error());
  // On disk before anything changes: a crash from here on leaves an entry
  // that the next start finds and clears or undoes.
  j.Proxy = *snap;
  j.Addr = base::joinHostPort(host, port);
  if (auto r = save(); !r) {
    j.Proxy.reset();
    j.Addr.clear();
    return r;
  }
  if (auto r = b->route(host, port); !r) {
    (void)b->restore(*snap);
    j.Proxy.reset();
    j.Addr.clear();
    (void)save();
    return wrapped("set the proxy", r.error());
  }
  return {};
}

Result<void> Manager::Disable() {
  std::lock_guard l(mu);
  return disable();
}

Result<void> Manager::disable() {
  if (!j.Proxy || !b) return {};
  if (auto r = b->restore(*j.Proxy); !r) return wrapped("restore the proxy setting", r.error());
  j.Proxy.reset();
  j.Addr.clear();
  return save();
}

Result<void> Manager::RemoveCA() {
  std::lock_guard l(mu);
  return removeCA();
}

Result<void> Manager::removeCA() {
  if (!b) return base::fail(errUnsupported());
  auto have = b->caInstalled(cert);
  if (!have) return wrapped("check the certificate store", have.error());
  if (*have) {
    if (auto r = b->removeCA(cert); !r) return wrapped("remove the CA certificate", r.error());
  }
  j.CAInstalled = false;
  return save();
}

Result<void> Manager::Shutdown(bool removeCAToo) {
  std::lock_guard l(mu);
  Result<void> first = disable();
  Result<void> second;
  if (removeCAToo && j.CAInstalled) second = removeCA();
  return join(first, second);
}

Result<void> Manager::save() {
  if (path.empty()) return {};
  if (j.Proxy || j.CAInstalled) {
    std::string doc = encodeJournal(j);
    if (auto r = base::mkdirAll(base::dirName(path), 0700); !r) return wrapped("sysproxy: journal dir", r.error());
    if (auto r = base::writeFileAtomic(path, doc, 0600, {.rule = base::ModeRule::exact, .tempPath = path + ".tmp"});
        !r) {
      return wrapped("sysproxy: write journal", r.error());
    }
    return {};
  }
  if (auto r = base::removeFile(path); !r && !r.error().is(base::kNotExist)) {
    return wrapped("sysproxy: clear journal", r.error());
  }
  return {};
}

}  // namespace pelwin::sysproxy
