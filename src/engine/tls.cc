#include "engine/tls.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <mutex>
#include <unordered_map>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/fs.h"
#include "base/ip.h"
#include "base/strings.h"
#include "engine/conn.h"

namespace pelwin::engine {

void X509Free::operator()(X509* x) const { X509_free(x); }
void PKeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
void CtxFree::operator()(SSL_CTX* c) const { SSL_CTX_free(c); }

X509Ptr adoptX509(X509* x) { return X509Ptr(x, X509Free{}); }
PKeyPtr adoptPKey(EVP_PKEY* k) { return PKeyPtr(k, PKeyFree{}); }


namespace {

struct PemBlock {
  std::string type;
  std::string der;
};

// Every PEM block of `text` in order; text around and between blocks is
// skipped, as Go's pem.Decode skips it.
std::vector<PemBlock> pemBlocks(std::string_view text) {
  std::vector<PemBlock> out;
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (bio == nullptr) return out;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) break;
    out.push_back(PemBlock{name, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  ERR_clear_error();
  return out;
}

X509Ptr parseDER(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ERR_clear_error();
  if (x == nullptr) return nullptr;
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(x);
    return nullptr;
  }
  return adoptX509(x);
}

PKeyPtr parseKeyDER(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  ERR_clear_error();
  return k == nullptr ? nullptr : adoptPKey(k);
}

int alpnSelect(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void*) {
  static constexpr std::string_view kHTTP11 = "http/1.1";
  for (unsigned int i = 0; i < inlen;) {
    unsigned int n = in[i];
    if (i + 1 + n > inlen) break;
    if (std::string_view(reinterpret_cast<const char*>(in + i + 1), n) == kHTTP11) {
      *out = in + i + 1;
      *outlen = static_cast<unsigned char>(n);
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + n;
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

int verifyCallback(int ok, X509_STORE_CTX* ctx) {
  if (ok) return ok;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* vi = ssl ? static_cast<VerifyInfo*>(SSL_get_app_data(ssl)) : nullptr;
  if (vi != nullptr && vi->code == X509_V_OK) {
    vi->code = X509_STORE_CTX_get_error(ctx);
    if (X509* c = X509_STORE_CTX_get_current_cert(ctx)) {
      X509_up_ref(c);
      vi->cert = adoptX509(c);
    }
  }
  return ok;
}

// A session the server offered (after the handshake, or with a TLS 1.3
// ticket later on): kept for the key of the connection, and only when the
// server's certificate passed verification.
int keepSession(SSL* ssl, SSL_SESSION* session) {
  auto* vi = static_cast<VerifyInfo*>(SSL_get_app_data(ssl));
  if (vi == nullptr || !vi->sessions || vi->sessionKey.empty() || vi->code != X509_V_OK) return 0;
  if (SSL_get_verify_result(ssl) != X509_V_OK) return 0;
  vi->sessions->put(vi->sessionKey, session);
  return 1;
}

// RFC 3339 as Go's time.Format prints it: "Z" for UTC, else the offset.
std::string rfc3339(time_t t, bool local) {
  struct tm tm {};
  if (local) localtime_r(&t, &tm);
  else gmtime_r(&t, &tm);
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  long off = local ? tm.tm_gmtoff : 0;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
}

std::string asn1TimeText(const ASN1_TIME* t) {
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return "?";
  return rfc3339(timegm(&tm), false);
}

bool matchHostname(std::string pattern, std::string host) {
  pattern = base::asciiLower(pattern);
  host = base::asciiLower(host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (pattern == host) return true;
  if (pattern.size() > 2 && pattern.compare(0, 2, "*.") == 0) {
    size_t dot = host.find('.');
    return dot != std::string::npos && host.substr(dot) == pattern.substr(1);
  }
  return false;
}

// Go's x509.HostnameError text.
std::string hostnameErrorText(X509* cert, const std::string& host) {
  std::vector<std::string> dns, ips;
  bool hasSAN = X509_get_ext_by_NID(cert, NID_subject_alt_name, -1) >= 0;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names != nullptr) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
      if (gn->type == GEN_DNS) {
        const ASN1_STRING* s = gn->d.dNSName;
        dns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
      } else if (gn->type == GEN_IPADD) {
        const ASN1_OCTET_STRING* s = gn->d.iPAddress;
        const unsigned char* d = ASN1_STRING_get0_data(s);
        if (ASN1_STRING_length(s) == 4) {
          ips.push_back(base::IPAddr::from4({d[0], d[1], d[2], d[3]}).string());
        } else if (ASN1_STRING_length(s) == 16) {
          std::array<uint8_t, 16> b;
          std::copy(d, d + 16, b.begin());
          base::IPAddr a = base::IPAddr::from16(b);
          ips.push_back(a.is4In6() ? a.unmap().string() : a.string());
        }
      }
    }
    GENERAL_NAMES_free(names);
  }
  ERR_clear_error();
  char cn[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  if (!hasSAN && matchHostname(cn, host)) return "x509: certificate relies on legacy Common Name field, use SANs instead";
  std::string valid;
  if (base::parseAddr(host)) {
    if (ips.empty()) return "x509: cannot validate certificate for " + host + " because it doesn't contain any IP SANs";
    for (const auto& ip : ips) valid += (valid.empty() ? "" : ", ") + ip;
  } else {
    for (const auto& n : dns) valid += (valid.empty() ? "" : ", ") + n;
  }
  if (valid.empty()) return "x509: certificate is not valid for any names, but wanted to match " + host;
  return "x509: certificate is valid for " + valid + ", not " + host;
}


}  // namespace

std::string verifyErrorText(const VerifyInfo& vi) {
  X509* cert = vi.cert.get();
  switch (vi.code) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      if (cert != nullptr) return hostnameErrorText(cert, vi.host);
      break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_INVALID_CA:
      return "x509: certificate signed by unknown authority";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "x509: certificate has expired or is not yet valid: current time " + rfc3339(time(nullptr), true) +
             " is after " + asn1TimeText(cert ? X509_get0_notAfter(cert) : nullptr);
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "x509: certificate has expired or is not yet valid: current time " + rfc3339(time(nullptr), true) +
             " is before " + asn1TimeText(cert ? X509_get0_notBefore(cert) : nullptr);
    case X509_V_ERR_INVALID_PURPOSE:
      return "x509: certificate specifies an incompatible key usage";
    default:
      break;
  }
  return std::string("x509: ") + X509_verify_cert_error_string(vi.code);
}

std::string alertText(int alert) {
  switch (alert) {
    case 0: return "tls: close notify";
    case 10: return "tls: unexpected message";
    case 20: return "tls: bad record MAC";
    case 21: return "tls: decryption failed";
    case 22: return "tls: record overflow";
    case 30: return "tls: decompression failure";
    case 40: return "tls: handshake failure";
    case 42: return "tls: bad certificate";
    case 43: return "tls: unsupported certificate";
    case 44: return "tls: revoked certificate";
    case 45: return "tls: expired certificate";
    case 46: return "tls: unknown certificate";
    case 47: return "tls: illegal parameter";
    case 48: return "tls: unknown certificate authority";
    case 49: return "tls: access denied";
    case 50: return "tls: error decoding message";
    case 51: return "tls: error decrypting message";
    case 60: return "tls: export restriction";
    case 70: return "tls: protocol version not supported";
    case 71: return "tls: insufficient security level";
    case 80: return "tls: internal error";
    case 86: return "tls: inappropriate fallback";
    case 90: return "tls: user canceled";
    case 100: return "tls: no renegotiation";
    case 109: return "tls: missing extension";
    case 110: return "tls: unsupported extension";
    case 111: return "tls: certificate unobtainable";
    case 112: return "tls: unrecognized name";
    case 113: return "tls: bad certificate status response";
    case 114: return "tls: bad certificate hash value";
    case 115: return "tls: unknown PSK identity";
    case 116: return "tls: certificate required";
    case 120: return "tls: no application protocol";
    case 121: return "tls: encrypted client hello required";
    default: return "tls: alert(" + std::to_string(alert) + ")";
  }
}

std::string takeSSLErrorText() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "";
  int reason = ERR_GET_REASON(e);
  if (ERR_GET_LIB(e) == ERR_LIB_SSL) {
    if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) {
      return "remote error: " + alertText(reason - SSL_AD_REASON_OFFSET);
    }
    switch (reason) {
      case SSL_R_WRONG_VERSION_NUMBER:
      case SSL_R_UNKNOWN_PROTOCOL:
      case SSL_R_HTTP_REQUEST:
      case SSL_R_HTTPS_PROXY_REQUEST:
      case SSL_R_PACKET_LENGTH_TOO_LONG:
      case SSL_R_RECORD_LENGTH_MISMATCH:
        return "tls: first record does not look like a TLS handshake";
      case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return "unexpected EOF";
      case SSL_R_UNSUPPORTED_PROTOCOL:
        return "tls: no supported versions satisfy MinVersion and MaxVersion";
      case SSL_R_NO_SHARED_CIPHER:
        return "tls: no cipher suite supported by both client and server";
      case SSL_R_NO_APPLICATION_PROTOCOL:
        return "tls: client requested unsupported application protocols";
      default:
        break;
    }
  }
  const char* r = ERR_reason_error_string(e);
  return std::string("tls: ") + (r != nullptr ? r : "error");
}

base::Result<std::vector<X509Ptr>> parseCertificates(std::string_view pem) {
  std::vector<X509Ptr> out;
  for (const PemBlock& b : pemBlocks(pem)) {
    if (b.type != "CERTIFICATE") continue;
    X509Ptr x = parseDER(b.der);
    if (!x) return base::fail("x509: malformed certificate");
    out.push_back(std::move(x));
  }
  if (out.empty()) return base::fail("tls: failed to find any PEM data in certificate input");
  return out;
}

base::Result<KeyPair> x509KeyPair(std::string_view certPEM, std::string_view keyPEM) {
  KeyPair pair;
  bool skipped = false;
  for (const PemBlock& b : pemBlocks(certPEM)) {
    if (b.type != "CERTIFICATE") {
      skipped = true;
      continue;
    }
    X509Ptr x = parseDER(b.der);
    if (!x) return base::fail("x509: malformed certificate");
    pair.chain.push_back(std::move(x));
  }
  if (pair.chain.empty()) {
    if (skipped) {
      return base::fail("tls: failed to find certificate PEM data in certificate input, but did find a private key; PEM inputs "
          "may have been switched");
    }
    return base::fail("tls: failed to find any PEM data in certificate input");
  }
  const PemBlock* keyBlock = nullptr;
  bool sawCert = false;
  std::vector<PemBlock> keys = pemBlocks(keyPEM);
  for (const PemBlock& b : keys) {
    if (b.type == "PRIVATE KEY" || (b.type.size() > 12 && b.type.ends_with(" PRIVATE KEY"))) {
      keyBlock = &b;
      break;
    }
    if (b.type == "CERTIFICATE") sawCert = true;
  }
  if (keyBlock == nullptr) {
    if (sawCert) return base::fail("tls: found a certificate rather than a key in the PEM for the private key");
    return base::fail("tls: failed to find any PEM data in key input");
  }
  pair.key = parseKeyDER(keyBlock->der);
  if (!pair.key) return base::fail("tls: failed to parse private key");
  EVP_PKEY* pub = X509_get0_pubkey(pair.chain[0].get());
  if (pub == nullptr || EVP_PKEY_get_base_id(pub) != EVP_PKEY_get_base_id(pair.key.get())) {
    ERR_clear_error();
    return base::fail("tls: private key type does not match public key type");
  }
  if (EVP_PKEY_eq(pub, pair.key.get()) != 1) {
    ERR_clear_error();
    return base::fail("tls: private key does not match public key");
  }
  return pair;
}

base::Result<std::shared_ptr<SSL_CTX>> clientContext(const ClientTLSOptions& opts) {
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (raw == nullptr) return base::fail("tls: " + takeSSLErrorText());
  std::shared_ptr<SSL_CTX> ctx(raw, CtxFree{});
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  SSL_CTX_set_options(raw, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(raw, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Records are read from the socket several at a time rather than a
  // header and then a body each: a large download costs a quarter of the
  // system calls.
  SSL_CTX_set_read_ahead(raw, 1);
  SSL_CTX_set_default_read_buffer_len(raw, 64 << 10);
  if (opts.systemRoots) SSL_CTX_set_default_verify_paths(raw);
  ERR_clear_error();
  X509_STORE* store = SSL_CTX_get_cert_store(raw);
  for (const std::string& pem : opts.extraRoots) {
    // Like Go's AppendCertsFromPEM: blocks that do not parse are skipped.
    for (const PemBlock& b : pemBlocks(pem)) {
      if (b.type != "CERTIFICATE") continue;
      if (X509Ptr x = parseDER(b.der)) X509_STORE_add_cert(store, x.get());
    }
  }
  ERR_clear_error();
  // Go trusts every certificate of its pool as an anchor, self-signed or not.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, verifyCallback);
  // Sessions live in the SessionCache of each handshake, never in the
  // context's own store, which knows no origin keys.
  SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(raw, keepSession);
  return ctx;
}

struct SessionCache::Impl {
  struct Entry {
    std::string key;
    std::deque<SSL_SESSION*> sessions;  // newest first
  };
  size_t keys;
  size_t perKey;
  mutable std::mutex mu;
  std::list<Entry> lru;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index;

  void drop(std::list<Entry>::iterator it) {
    for (SSL_SESSION* s : it->sessions) SSL_SESSION_free(s);
    index.erase(it->key);
    lru.erase(it);
  }
};

SessionCache::SessionCache(size_t keys, size_t perKey) : impl_(std::make_unique<Impl>()) {
  impl_->keys = std::max<size_t>(keys, 1);
  impl_->perKey = std::max<size_t>(perKey, 1);
}

SessionCache::~SessionCache() {
  while (!impl_->lru.empty()) impl_->drop(impl_->lru.begin());
}

SSL_SESSION* SessionCache::take(const std::string& key) {
  std::lock_guard l(impl_->mu);
  auto found = impl_->index.find(key);
  if (found == impl_->index.end()) return nullptr;
  auto it = found->second;
  impl_->lru.splice(impl_->lru.begin(), impl_->lru, it);
  time_t now = time(nullptr);
  SSL_SESSION* out = nullptr;
  auto& q = it->sessions;
  while (!q.empty() && out == nullptr) {
    SSL_SESSION* s = q.front();
    bool live = SSL_SESSION_is_resumable(s) == 1 && SSL_SESSION_get_time(s) + SSL_SESSION_get_timeout(s) > now;
    if (!live) {
      q.pop_front();
      SSL_SESSION_free(s);
      continue;
    }
    if (SSL_SESSION_get_protocol_version(s) >= TLS1_3_VERSION) {
      // A ticket used twice lets an observer link the two connections, and
      // servers may refuse the second use.
      q.pop_front();
      out = s;
    } else {
      SSL_SESSION_up_ref(s);
      out = s;
    }
  }
  if (q.empty()) impl_->drop(it);
  return out;
}

void SessionCache::put(const std::string& key, SSL_SESSION* session) {
  if (session == nullptr) return;
  std::lock_guard l(impl_->mu);
  auto found = impl_->index.find(key);
  std::list<Impl::Entry>::iterator it;
  if (found == impl_->index.end()) {
    impl_->lru.push_front(Impl::Entry{key, {}});
    it = impl_->lru.begin();
    impl_->index.emplace(key, it);
  } else {
    it = found->second;
    impl_->lru.splice(impl_->lru.begin(), impl_->lru, it);
  }
  it->sessions.push_front(session);
  while (it->sessions.size() > impl_->perKey) {
    SSL_SESSION_free(it->sessions.back());
    it->sessions.pop_back();
  }
  while (impl_->lru.size() > impl_->keys) impl_->drop(std::prev(impl_->lru.end()));
}

size_t SessionCache::size() const {
  std::lock_guard l(impl_->mu);
  return impl_->lru.size();
}

base::Result<SSL_CTX*> serverContext() {
  static std::once_flag once;
  static SSL_CTX* ctx = nullptr;
  static std::string error;
  std::call_once(once, [] {
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    if (c == nullptr) {
      error = "tls: " + takeSSLErrorText();
      return;
    }
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // One read per record instead of two (its header, then its body); the
    // buffer stays the default size, since idle clients are many.
    SSL_CTX_set_read_ahead(c, 1);
    SSL_CTX_set_alpn_select_cb(c, alpnSelect, nullptr);
    ctx = c;
  });
  if (ctx == nullptr) return base::fail(error);
  return ctx;
}

base::Result<void> useKeyPair(SSL* ssl, const KeyPair& pair) {
  if (pair.chain.empty() || !pair.key) return base::fail("tls: empty certificate");
  bool ok = SSL_use_certificate(ssl, pair.chain[0].get()) == 1 && SSL_use_PrivateKey(ssl, pair.key.get()) == 1;
  for (size_t i = 1; ok && i < pair.chain.size(); ++i) ok = SSL_add1_chain_cert(ssl, pair.chain[i].get()) == 1;
  if (!ok) return base::fail(takeSSLErrorText());
  return {};
}

namespace {

// A read BIO that hands out bytes already taken off the socket first and
// then reads the socket itself, non-blocking like the socket BIO.
struct PrefixState {
  int fd;
  std::string data;
  size_t off = 0;
};

int prefixRead(BIO* b, char* out, int len) {
  auto* st = static_cast<PrefixState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (len <= 0) return 0;
  if (st->off < st->data.size()) {
    size_t n = std::min(static_cast<size_t>(len), st->data.size() - st->off);
    std::memcpy(out, st->data.data() + st->off, n);
    st->off += n;
    if (st->off == st->data.size()) {
      st->data.clear();
      st->data.shrink_to_fit();
      st->off = 0;
    }
    return static_cast<int>(n);
  }
  ssize_t r;
  do {
    r = ::recv(st->fd, out, static_cast<size_t>(len), 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(b);
  return static_cast<int>(r);
}

long prefixCtrl(BIO* b, int cmd, long, void*) {
  auto* st = static_cast<PrefixState*>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_PENDING: return st ? static_cast<long>(st->data.size() - st->off) : 0;
    default: return 0;
  }
}

int prefixDestroy(BIO* b) {
  delete static_cast<PrefixState*>(BIO_get_data(b));
  BIO_set_data(b, nullptr);
  return 1;
}

}  // namespace

BIO* prefixedSocketBio(int fd, std::string data) {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "prefixed socket");
    if (m == nullptr) return m;
    BIO_meth_set_read(m, prefixRead);
    BIO_meth_set_ctrl(m, prefixCtrl);
    BIO_meth_set_destroy(m, prefixDestroy);
    return m;
  }();
  if (method == nullptr) return nullptr;
  BIO* b = BIO_new(method);
  if (b == nullptr) return nullptr;
  BIO_set_data(b, new PrefixState{fd, std::move(data)});
  BIO_set_init(b, 1);
  return b;
}

std::shared_ptr<VerifyInfo> setUpClient(SSL* ssl, const std::string& host, const std::shared_ptr<SessionCache>& sessions,
                                        std::string_view origin) {
  SSL_set_connect_state(ssl);
  auto vi = std::make_shared<VerifyInfo>();
  vi->host = host;
  if (sessions) {
    // The name is part of the key: a session is only ever offered to the
    // name whose certificate was verified when it was made.
    vi->sessions = sessions;
    vi->sessionKey = std::string(origin) + " " + host;
    if (SSL_SESSION* prev = sessions->take(vi->sessionKey)) {
      SSL_set_session(ssl, prev);
      SSL_SESSION_free(prev);
    }
  }
  SSL_set_app_data(ssl, vi.get());
  X509_VERIFY_PARAM* vpm = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(vpm, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  if (base::parseAddr(host)) {
    // IP addresses are not sent in SNI; the certificate must name the
    // address itself.
    X509_VERIFY_PARAM_set1_ip_asc(vpm, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    X509_VERIFY_PARAM_set1_host(vpm, host.c_str(), host.size());
  }
  return vi;
}

}  // namespace pelwin::engine
