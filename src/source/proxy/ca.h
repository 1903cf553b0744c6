// The program's own root certificate authority: one ECDSA P-256 key and a
// self-signed certificate, created on first use in the configuration folder
// and loaded unchanged ever after, and the per-host leaves it signs for
// intercepted connections.
#pragma once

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
// an error, and nothing is written over it.
base::Result<CA> LoadCA(const std::string& folder);

// A leaf for `host` (a name or an IP literal, with or without brackets or
// a port) signed by `authority`: a fresh P-256 key, the host as common name
// and as DNS or IP alternative name, server authentication only, the
// authority's key identifier, valid from 30 days before to 365 days after
// now. The chain is the leaf and then the authority's certificate.
base::Result<engine::KeyPair> signHost(const engine::KeyPair& authority, std::string_view host);

}  // namespace pelwin::proxy
