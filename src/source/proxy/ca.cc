#include "source/proxy/ca.h"

#include <ctime>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/fs.h"
#include "base/ip.h"
#include "base/quote.h"
#include "base/time.h"
#include "base/url.h"

namespace pelwin::proxy {
namespace {

constexpr std::string_view kCertFile = "pelwin-ca.pem";
constexpr std::string_view kKeyFile = "pelwin-ca.key";
constexpr std::string_view kCerFile = "pelwin-ca.cer";
constexpr std::string_view kLeafOrganization = "Pelwin intercepting proxy";

// The installation text, in three pieces: the opening names the computer
// button, so it comes in two forms, one for the platforms that show the
// button (those with system routing) and one for the others.
constexpr std::string_view kInstructionsHead =
    "Pelwin root CA \u2014 install instructions\n"
    "======================================\n"
    "\n"
    "Pelwin decrypts the HTTPS traffic that passes through it, so your browser\n";
constexpr std::string_view kWithRoutingButton =
    "(or curl) must trust the Pelwin root CA below. The GUI's \"route this\n"
    "computer through Pelwin\" button can install it for the current user;\n"
    "the steps below do it by hand (or machine-wide).\n";
constexpr std::string_view kWithoutRoutingButton =
    "(or curl) must trust the Pelwin root CA below. The steps below do it by\n"
    "hand (or machine-wide).\n";
constexpr std::string_view kInstructionsBody =
    "\n"
    "macOS:\n"
    "  Add pelwin-ca.pem to the system keychain and mark it always trusted, or:\n"
    "    sudo security add-trusted-cert -d -r trustRoot -k /Library/Keychains/System.keychain pelwin-ca.pem\n"
    "\n"
    "Windows:\n"
    "  Double-click pelwin-ca.cer -> Install Certificate -> Local Machine ->\n"
    "  place it in \"Trusted Root Certification Authorities\" (needs admin), or:\n"
    "    certutil -addstore Root pelwin-ca.cer\n"
    "\n"
    "Linux:\n"
    "  Debian / Ubuntu:\n"
    "    sudo cp pelwin-ca.pem /usr/local/share/ca-certificates/pelwin-ca.crt\n"
    "    sudo update-ca-certificates\n"
    "  RHEL / Fedora:\n"
    "    sudo cp pelwin-ca.pem /etc/pki/ca-trust/source/anchors/pelwin-ca.pem\n"
    "    sudo update-ca-trust\n"
    "  Chromium reads its own store (NSS), one per user: ~/.pki/nssdb when that\n"
    "  folder exists, else ~/.local/share/pki/nssdb; neither exists before\n"
    "  Chromium has loaded an HTTPS page. These lines create the store when it\n"
    "  is missing and add the certificate (certutil is in libnss3-tools):\n"
    "    db=$HOME/.pki/nssdb; [ -d \"$db\" ] || db=$HOME/.local/share/pki/nssdb\n"
    "    mkdir -p \"$db\"; [ -f \"$db/cert9.db\" ] || certutil -N -d sql:\"$db\" --empty-password\n"
    "    certutil -d sql:\"$db\" -A -t C,, -n \"Pelwin Root CA\" -i pelwin-ca.pem\n"
    "  Firefox has one such store per profile: Settings -> Privacy & Security\n"
    "  -> Certificates -> View Certificates -> Authorities -> Import, or the\n"
    "  last line above with -d sql:<profile folder> (see about:support).\n"
    "\n"
    "After installing, restart the browser (and curl if it caches the trust\n"
    "store) for the change to take effect.\n";

// Where the platform routes the computer through the proxy from the window
// (Windows), the window shows its computer button.
#if defined(_WIN32)
constexpr bool kRoutingButton = true;
#else
constexpr bool kRoutingButton = false;
#endif

// The text of OpenSSL's first queued error, the queue cleared.
std::string sslError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  const char* r = ERR_reason_error_string(e);
  return r != nullptr ? r : "unknown error";
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::string bioText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<size_t>(n));
}

// The first PEM block of `text`, whatever its type.
std::optional<std::string> firstPEMBlock(std::string_view text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  std::optional<std::string> out;
  if (bio && PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1) {
    out = std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len));
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  ERR_clear_error();
  return out;
}

// The dotted OID of a PKCS#8 key's algorithm when it is none of the four
// that Go's parser accepts (RSA, ECDSA, Ed25519, X25519).
std::optional<std::string> unknownPKCS8Algorithm(const PKCS8_PRIV_KEY_INFO* info) {
  const ASN1_OBJECT* alg = nullptr;
  if (PKCS8_pkey_get0(&alg, nullptr, nullptr, nullptr, info) != 1 || alg == nullptr) return std::nullopt;
  switch (OBJ_obj2nid(alg)) {
    case NID_rsaEncryption:
    case NID_X9_62_id_ecPublicKey:
    case NID_ED25519:
    case NID_X25519:
      return std::nullopt;
  }
  char buf[128];
  int n = OBJ_obj2txt(buf, sizeof buf, alg, 1);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

// Go knows the four NIST curves only.
bool goCurve(const EVP_PKEY* key) {
  char name[64];
  size_t len = 0;
  if (EVP_PKEY_get_group_name(key, name, sizeof name, &len) != 1) return false;
  switch (OBJ_sn2nid(name)) {
    case NID_secp224r1:
    case NID_X9_62_prime256v1:
    case NID_secp384r1:
    case NID_secp521r1:
      return true;
  }
  return false;
}

// Go writes names as PrintableString when every character allows it.
int stringType(std::string_view s) {
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view(" '()+,-./:=?").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return V_ASN1_UTF8STRING;
  }
  return V_ASN1_PRINTABLESTRING;
}

bool addName(X509_NAME* name, int nid, std::string_view value) {
  return X509_NAME_add_entry_by_NID(name, nid, stringType(value),
                                    reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0) == 1;
}

bool addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A uniform random integer in [0, 2^128).
base::Result<void> setRandomSerial(X509* cert) {
  unsigned char rnd[16];
  if (RAND_bytes(rnd, sizeof rnd) != 1) return base::fail(sslError());
  BIGNUM* bn = BN_bin2bn(rnd, sizeof rnd, nullptr);
  ASN1_INTEGER* serial = bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
  BN_free(bn);
  bool ok = serial != nullptr && X509_set_serialNumber(cert, serial) == 1;
  ASN1_INTEGER_free(serial);
  if (!ok) return base::fail(sslError());
  return {};
}

engine::PKeyPtr newP256Key() {
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  return k == nullptr ? nullptr : engine::adoptPKey(k);
}

// Ten calendar years after `t`, in the zone `t` was taken in (29 February
// becomes 1 March, as Go's AddDate normalises it).
time_t tenYearsAfter(const base::Time& t) {
  base::Civil c = base::civil(t);
  return base::fromCivil(c.year + 10, c.month, c.day, c.hour, c.minute, c.second, 0, t.offset()).unix();
}

struct ReadFiles {
  std::string cert, key;
};

// Both files, or none when either cannot be read (missing, unreadable, a
// folder in its place), which stands for no authority at all. A file that is
// there but is no small regular file (a device, a FIFO, a link to one, one of
// many megabytes) is nothing the program wrote: it is refused at once,
// neither waited on nor read whole, and never written over.
base::Result<std::optional<ReadFiles>> readCAFiles(const std::string& folder) {
  auto cert = base::readSmallFile(base::joinPath(folder, kCertFile));
  auto key = base::readSmallFile(base::joinPath(folder, kKeyFile));
  for (const auto* r : {&cert, &key}) {
    if (!*r && (r->error().is(base::kNotRegular) || r->error().is(base::kTooLarge))) return base::fail(r->error());
  }
  if (!cert || !key) return std::optional<ReadFiles>();
  return std::optional(ReadFiles{std::move(*cert), std::move(*key)});
}

base::Error invalidCA(const std::string& folder, const base::Error& cause) {
  return base::Error(
      fmt::format("pelwin: existing CA in {} is invalid (delete the directory to regenerate): {}", folder, cause.text()),
      cause);
}

}  // namespace

base::Result<std::string> DefaultCADir() {
  auto dir = base::userConfigDir();
  if (!dir) return base::fail(base::wrap("pelwin: user config dir", dir.error()));
  return base::joinPath(*dir, "pelwin");
}

std::string CertPath(std::string_view folder) { return base::joinPath(folder, kCertFile); }

base::Result<CA> LoadCA(const std::string& folder) {
  auto files = readCAFiles(folder);
  if (!files) return base::fail(invalidCA(folder, files.error()));
  if (*files) {
    auto ca = CA::parseCA((*files)->cert, (*files)->key);
    if (!ca) return base::fail(invalidCA(folder, ca.error()));
    return ca;
  }
  auto ca = CA::generateCA();
  if (!ca) return ca;
  if (auto p = ca->persist(folder); !p) return base::fail(p.error());
  return ca;
}

base::Result<CA> CA::parseCA(std::string_view certBytes, std::string_view keyBytes) {
  auto certDER = firstPEMBlock(certBytes);
  if (!certDER) return base::fail("cert is not PEM");
  const auto* p = reinterpret_cast<const unsigned char*>(certDER->data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(certDER->size()));
  ERR_clear_error();
  engine::X509Ptr cert = x ? engine::adoptX509(x) : nullptr;
  if (!cert) return base::fail("parse cert: x509: malformed certificate");
  if (p != reinterpret_cast<const unsigned char*>(certDER->data()) + certDER->size()) {
    return base::fail("parse cert: x509: trailing data");
  }

  auto keyDER = firstPEMBlock(keyBytes);
  if (!keyDER) return base::fail("key is not PEM");
  const auto* kp = reinterpret_cast<const unsigned char*>(keyDER->data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &kp, static_cast<long>(keyDER->size()));
  // OpenSSL unwraps more kinds of key than Go's PKCS#8 parser knows (DSA,
  // Ed448, X448, ...); Go refuses those while parsing, naming the OID.
  if (auto unknown = info ? unknownPKCS8Algorithm(info) : std::nullopt) {
    PKCS8_PRIV_KEY_INFO_free(info);
    return base::fail("parse key: x509: PKCS#8 wrapping contained private key with unknown algorithm: " + *unknown);
  }
  EVP_PKEY* k = info ? EVP_PKCS82PKEY(info) : nullptr;
  PKCS8_PRIV_KEY_INFO_free(info);
  ERR_clear_error();
  if (k == nullptr) {
    // Go names the format the bytes are in when it is another key format.
    auto tryType = [&](int type) {
      const auto* q = reinterpret_cast<const unsigned char*>(keyDER->data());
      EVP_PKEY* other = d2i_PrivateKey(type, nullptr, &q, static_cast<long>(keyDER->size()));
      ERR_clear_error();
      EVP_PKEY_free(other);
      return other != nullptr;
    };
    if (tryType(EVP_PKEY_EC)) {
      return base::fail("parse key: x509: failed to parse private key (use ParseECPrivateKey instead for this key format)");
    }
    if (tryType(EVP_PKEY_RSA)) {
      return base::fail("parse key: x509: failed to parse private key (use ParsePKCS1PrivateKey instead for this key format)");
    }
    return base::fail("parse key: asn1: structure error: malformed PKCS#8 private key");
  }
  engine::PKeyPtr key = engine::adoptPKey(k);
  if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC && !goCurve(key.get())) {
    return base::fail("parse key: x509: failed to parse EC private key embedded in PKCS#8: x509: unknown elliptic curve");
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return base::fail("CA key is not ECDSA");
  EVP_PKEY* pub = X509_get0_pubkey(cert.get());
  bool match = pub != nullptr && EVP_PKEY_get_base_id(pub) == EVP_PKEY_EC && EVP_PKEY_eq(pub, key.get()) == 1;
  ERR_clear_error();
  if (!match) return base::fail("CA key does not match CA cert");

  CA ca;
  ca.certPEM = std::string(certBytes);
  ca.keyPEM = std::string(keyBytes);
  ca.cert = std::move(cert);
  ca.key = std::move(key);
  return ca;
}

base::Result<CA> CA::generateCA() {
  engine::PKeyPtr key = newP256Key();
  if (!key) return base::fail("pelwin: generate CA key: " + sslError());

  X509* raw = X509_new();
  if (raw == nullptr) return base::fail("pelwin: create CA cert: " + sslError());
  engine::X509Ptr cert = engine::adoptX509(raw);
  if (auto s = setRandomSerial(raw); !s) return base::fail(base::wrap("pelwin: CA serial", s.error()));

  base::Time now = base::Time::now();
  X509_NAME* name = X509_get_subject_name(raw);
  bool ok = X509_set_version(raw, X509_VERSION_3) == 1 && addName(name, NID_organizationName, "Pelwin") &&
            addName(name, NID_commonName, "Pelwin Root CA") && X509_set_issuer_name(raw, name) == 1 &&
            ASN1_TIME_set(X509_getm_notBefore(raw), now.unix() - 3600) != nullptr &&
            ASN1_TIME_set(X509_getm_notAfter(raw), tenYearsAfter(now)) != nullptr &&
            X509_set_pubkey(raw, key.get()) == 1 && addExt(raw, raw, NID_key_usage, "critical,keyCertSign,cRLSign") &&
            addExt(raw, raw, NID_basic_constraints, "critical,CA:TRUE") &&
            addExt(raw, raw, NID_subject_key_identifier, "hash") && X509_sign(raw, key.get(), EVP_sha256()) > 0;
  if (!ok) return base::fail("pelwin: create CA cert: " + sslError());

  unsigned char* der = nullptr;
  int derLen = i2d_X509(raw, &der);
  const unsigned char* dp = der;
  X509* back = derLen > 0 ? d2i_X509(nullptr, &dp, derLen) : nullptr;
  OPENSSL_free(der);
  if (back == nullptr) return base::fail("pelwin: parse CA cert: " + sslError());
  engine::X509Ptr parsed = engine::adoptX509(back);

  BioPtr keyBio(BIO_new(BIO_s_mem()));
  if (!keyBio || PEM_write_bio_PKCS8PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return base::fail("pelwin: encode CA key: " + sslError());
  }
  BioPtr certBio(BIO_new(BIO_s_mem()));
  if (!certBio || PEM_write_bio_X509(certBio.get(), parsed.get()) != 1) {
    return base::fail("pelwin: encode CA cert: " + sslError());
  }
  CA ca;
  ca.certPEM = bioText(certBio.get());
  ca.keyPEM = bioText(keyBio.get());
  ca.cert = std::move(parsed);
  ca.key = std::move(key);
  return ca;
}

base::Result<void> CA::persist(const std::string& folder) const {
  if (auto r = base::mkdirAll(folder, 0700); !r) return base::fail(base::wrap("pelwin: create CA dir", r.error()));
  // The key is a secret: it goes through a new 0600 file and a rename, so a
  // key file that somebody loosened never keeps the wider mode.
  if (auto r = base::writeFileAtomic(base::joinPath(folder, kKeyFile), keyPEM, 0600); !r) {
    return base::fail(base::wrap("pelwin: write CA key", r.error()));
  }
  if (auto r = base::writeFileAtomic(base::joinPath(folder, kCertFile), certPEM, 0644, {.rule = base::ModeRule::keep});
      !r) {
    return base::fail(base::wrap("pelwin: write CA cert", r.error()));
  }
  return {};
}

base::Result<engine::KeyPair> CA::TLS() const {
  auto pair = engine::x509KeyPair(certPEM, keyPEM);
  if (!pair) return base::fail(base::wrap("pelwin: CA key pair", pair.error()));
  return pair;
}

std::string InstallText(bool routingButton) {
  std::string out(kInstructionsHead);
  out += routingButton ? kWithRoutingButton : kWithoutRoutingButton;
  out += kInstructionsBody;
  return out;
}

base::Result<CAExport> CA::Export(const std::string& folder) const {
  if (auto r = base::mkdirAll(folder, 0700); !r) {
    return base::fail(base::wrap("pelwin: create export dir", r.error()));
  }
  CAExport out{base::joinPath(folder, kCertFile), base::joinPath(folder, kCerFile), InstallText(kRoutingButton)};
  for (const std::string& path : {out.PEMPath, out.CERPath}) {
    if (auto r = base::writeFileAtomic(path, certPEM, 0644, {.rule = base::ModeRule::keep}); !r) {
      return base::fail(base::wrap(fmt::format("pelwin: write {}", path), r.error()));
    }
  }
  return out;
}

namespace {

// The name a leaf is made for: the port and an IPv6 literal's brackets go.
std::string leafName(std::string_view hostIn) {
  std::string host(hostIn);
  if (auto hp = base::splitHostPort(host)) host = hp->host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

base::Result<engine::KeyPair> signHost(const engine::KeyPair& authority, std::string_view hostIn) {
  if (authority.chain.empty() || !authority.key) return base::fail("x509: no authority certificate");
  std::string host = leafName(hostIn);
  if (host.empty()) return base::fail("x509: empty host name");
  std::optional<base::IPAddr> ip = base::parseIP(host);
  if (!ip) {
    for (unsigned char c : host) {
      if (c >= 0x80) return base::failf("x509: {} cannot be encoded as an IA5String", base::quote(host));
    }
  }
  X509* caCert = authority.chain[0].get();

  engine::PKeyPtr key = newP256Key();
  if (!key) return base::fail("ecdsa: " + sslError());
  X509* raw = X509_new();
  if (raw == nullptr) return base::fail("x509: " + sslError());
  engine::X509Ptr leaf = engine::adoptX509(raw);
  if (auto s = setRandomSerial(raw); !s) return base::fail(s.error());

  time_t now = time(nullptr);
  X509_NAME* name = X509_get_subject_name(raw);
  bool ok = X509_set_version(raw, X509_VERSION_3) == 1 && X509_set_issuer_name(raw, X509_get_subject_name(caCert)) == 1 &&
            addName(name, NID_organizationName, kLeafOrganization) && addName(name, NID_commonName, host) &&
            ASN1_TIME_set(X509_getm_notBefore(raw), now - 30 * 24 * 3600) != nullptr &&
            ASN1_TIME_set(X509_getm_notAfter(raw), now + 365 * 24 * 3600) != nullptr &&
            X509_set_pubkey(raw, key.get()) == 1 && addExt(raw, caCert, NID_key_usage, "critical,digitalSignature") &&
            addExt(raw, caCert, NID_ext_key_usage, "serverAuth") &&
            addExt(raw, caCert, NID_basic_constraints, "critical,CA:FALSE");
  if (ok && X509_get_ext_by_NID(caCert, NID_subject_key_identifier, -1) >= 0) {
    ok = addExt(raw, caCert, NID_authority_key_identifier, "keyid:always");
  }
  if (ok) {
    // Built by hand rather than from configuration text, where a comma in a
    // host would start another name.
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    GENERAL_NAME* gn = GENERAL_NAME_new();
    if (ip) {
      ASN1_OCTET_STRING* oct = ASN1_OCTET_STRING_new();
      base::IPAddr a = ip->is4In6() ? ip->unmap() : *ip;
      if (a.is4()) {
        auto b = a.as4();
        ASN1_OCTET_STRING_set(oct, b.data(), 4);
      } else {
        ASN1_OCTET_STRING_set(oct, a.as16().data(), 16);
      }
      GENERAL_NAME_set0_value(gn, GEN_IPADD, oct);
    } else {
      ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
      ASN1_STRING_set(ia5, host.data(), static_cast<int>(host.size()));
      GENERAL_NAME_set0_value(gn, GEN_DNS, ia5);
    }
    sk_GENERAL_NAME_push(names, gn);
    ok = X509_add1_ext_i2d(raw, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1;
    GENERAL_NAMES_free(names);
  }
  if (ok) ok = X509_sign(raw, authority.key.get(), EVP_sha256()) > 0;
  if (!ok) return base::fail("x509: " + sslError());
  return engine::KeyPair{{leaf, authority.chain[0]}, key};
}

struct LeafCache::Impl {
  struct Entry {
    std::string host;
    engine::KeyPair leaf;
  };
  engine::KeyPair authority;
  size_t capacity;
  std::chrono::seconds renewBefore;
  Clock now;
  mutable std::mutex mu;
  std::list<Entry> lru;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index;

  // Whether the leaf is valid now and stays so for a good while yet.
  bool fresh(const engine::KeyPair& leaf, time_t t) const {
    X509* x = leaf.chain.empty() ? nullptr : leaf.chain[0].get();
    if (x == nullptr) return false;
    time_t until = t + static_cast<time_t>(renewBefore.count());
    bool ok = X509_cmp_time(X509_get0_notBefore(x), &t) < 0 && X509_cmp_time(X509_get0_notAfter(x), &until) > 0;
    ERR_clear_error();
    return ok;
  }
};

LeafCache::LeafCache(engine::KeyPair authority, size_t capacity, std::chrono::seconds renewBefore, Clock now)
    : impl_(std::make_unique<Impl>()) {
  impl_->authority = std::move(authority);
  impl_->capacity = std::max<size_t>(capacity, 1);
  impl_->renewBefore = renewBefore;
  impl_->now = now ? std::move(now) : Clock([] { return time(nullptr); });
}

LeafCache::~LeafCache() = default;

base::Result<engine::KeyPair> LeafCache::get(std::string_view hostIn) {
  std::string host = leafName(hostIn);
  time_t t = impl_->now();
  {
    std::lock_guard l(impl_->mu);
    if (auto it = impl_->index.find(host); it != impl_->index.end()) {
      if (impl_->fresh(it->second->leaf, t)) {
        impl_->lru.splice(impl_->lru.begin(), impl_->lru, it->second);
        return it->second->leaf;
      }
      impl_->lru.erase(it->second);
      impl_->index.erase(it);
    }
  }
  // Signed outside the lock: other hosts need not wait for this one.
  auto leaf = signHost(impl_->authority, host);
  if (!leaf) return leaf;
  std::lock_guard l(impl_->mu);
  if (auto it = impl_->index.find(host); it != impl_->index.end()) {
    impl_->lru.splice(impl_->lru.begin(), impl_->lru, it->second);
    it->second->leaf = *leaf;
  } else {
    impl_->lru.push_front(Impl::Entry{host, *leaf});
    impl_->index.emplace(host, impl_->lru.begin());
    while (impl_->lru.size() > impl_->capacity) {
      impl_->index.erase(impl_->lru.back().host);
      impl_->lru.pop_back();
    }
  }
  return leaf;
}

size_t LeafCache::size() const {
  std::lock_guard l(impl_->mu);
  return impl_->lru.size();
}

}  // namespace pelwin::proxy
