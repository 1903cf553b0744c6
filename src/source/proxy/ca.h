// The program's own root certificate authority: one ECDSA P-256 key and a
// self-signed certificate, created on first use in the configuration folder
// and loaded unchanged ever after, and the per-host leaves it signs for
// intercepted connections.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/tls.h"

namespace pelwin::proxy {

struct CAExport {
  std::string PEMPath;
  std::string CERPath;
  std::string Instructions;
};

class CA {
 public:
  // The parsed certificate, owned by the authority.
  X509* Cert() const { return cert.get(); }
  const std::string& CertPEM() const { return certPEM; }
  // The certificate and key as a key pair whose chain is the certificate
  // alone. Errors read "pelwin: CA key pair: ...".
  base::Result<engine::KeyPair> TLS() const;
  // Writes the certificate as "pelwin-ca.pem" and "pelwin-ca.cer" (the same
  // PEM text) into `folder`, creating it, and hands back the paths with the
  // installation text.
  base::Result<CAExport> Export(const std::string& folder) const;

 private:
  friend base::Result<CA> LoadCA(const std::string& folder);
  static base::Result<CA> parseCA(std::string_view certBytes, std::string_view keyBytes);
  static base::Result<CA> generateCA();
  base::Result<void> persist(const std::string& folder) const;

  std::string certPEM;
  std::string keyPEM;
  engine::X509Ptr cert;
  engine::PKeyPtr key;
};

// The installation text that Export hands back. Its opening names the
// window's computer button, which can install the authority, only when
// `routingButton` says the platform shows it; Export passes whether this
// platform does.
std::string InstallText(bool routingButton);

// The folder "pelwin" in the user's configuration folder.
base::Result<std::string> DefaultCADir();
// The certificate file of the authority in `folder`.
std::string CertPath(std::string_view folder);
// The authority stored in `folder`; a new one is created and written when
// either file cannot be read. A stored pair that does not hold together is
// an error, and nothing is written over it; so is a file in the pair's place
// that is no small regular file (a device, a FIFO, one of megabytes), which
// is refused without waiting on it or reading it whole.
base::Result<CA> LoadCA(const std::string& folder);

// A leaf for `host` (a name or an IP literal, with or without brackets or
// a port) signed by `authority`: a fresh P-256 key, the host as common name
// and as DNS or IP alternative name, server authentication only, the
// authority's key identifier, valid from 30 days before to 365 days after
// now. The chain is the leaf and then the authority's certificate.
base::Result<engine::KeyPair> signHost(const engine::KeyPair& authority, std::string_view host);

// The leaves signHost made, by host (the port and brackets aside), so that a
// host seen before costs neither a key nor a signature: at most `capacity`
// hosts, the one used least recently dropped first. A leaf with less than
// `renewBefore` of its validity left (or not yet valid by the clock) is
// signed anew. Any thread; two first visits of one host at once may both
// sign, and one of the leaves is kept.
class LeafCache {
 public:
  using Clock = std::function<time_t()>;
  explicit LeafCache(engine::KeyPair authority, size_t capacity = 512,
                     std::chrono::seconds renewBefore = std::chrono::hours(24 * 30), Clock now = nullptr);
  ~LeafCache();
  LeafCache(const LeafCache&) = delete;
  LeafCache& operator=(const LeafCache&) = delete;

  base::Result<engine::KeyPair> get(std::string_view host);
  size_t size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelwin::proxy
