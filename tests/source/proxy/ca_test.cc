#include "source/proxy/ca.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>

#include "base/fs.h"
#include "engine/conn.h"
#include "support/loopback.h"
#include "support/result.h"

namespace pelwin::proxy {
namespace ca_test {

using testing::TestConn;
using testing::TestServer;

mode_t modeOf(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::string read(const std::string& p) { return base::readFile(p).value(); }

void write(const std::string& p, const std::string& data) { ASSERT_TRUE(base::writeFile(p, data, 0644)); }

// Runs a shell command and returns its exit status and output.
std::pair<int, std::string> run(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int status = ::pclose(f);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

time_t asTime(const ASN1_TIME* t) {
  struct tm tm {};
  ASN1_TIME_to_tm(t, &tm);
  return timegm(&tm);
}

std::string extText(X509* x, int nid) {
  int i = X509_get_ext_by_NID(x, nid, -1);
  if (i < 0) return "";
  X509_EXTENSION* ext = X509_get_ext(x, i);
  BIO* b = BIO_new(BIO_s_mem());
  X509V3_EXT_print(b, ext, 0, 0);
  char* data;
  long len = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(b);
  return (X509_EXTENSION_get_critical(ext) ? "critical " : "") + out;
}

std::string nameText(const X509_NAME* n) {
  char buf[256];
  X509_NAME_oneline(n, buf, sizeof buf);
  return buf;
}

class CATest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    root = testing::tempDir("ca");
    dir = root + "/config/pelwin";
  }
  void TearDown() override { std::system(("rm -rf " + root).c_str()); }
  std::string root, dir;
};

TEST_F(CATest, CreatedOnceWithItsModesAndProfile) {
  time_t before = time(nullptr);
  auto ca = LoadCA(dir);
  ASSERT_OK(ca);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + "/pelwin-ca.key"), 0600u);
  EXPECT_EQ(modeOf(dir + "/pelwin-ca.pem"), 0644u);
  EXPECT_EQ(read(CertPath(dir)), ca->CertPEM());
  EXPECT_TRUE(read(dir + "/pelwin-ca.key").starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_TRUE(ca->CertPEM().starts_with("-----BEGIN CERTIFICATE-----\n"));

  X509* x = ca->Cert();
  EXPECT_EQ(X509_get_version(x), X509_VERSION_3);
  EXPECT_EQ(nameText(X509_get_subject_name(x)), "/O=Pelwin/CN=Pelwin Root CA");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
  EXPECT_EQ(X509_verify(x, X509_get0_pubkey(x)), 1);
  EXPECT_EQ(extText(x, NID_key_usage), "critical Certificate Sign, CRL Sign");
  EXPECT_EQ(extText(x, NID_basic_constraints), "critical CA:TRUE");
  EXPECT_NE(extText(x, NID_subject_key_identifier), "");
  EXPECT_EQ(X509_get_ext_by_NID(x, NID_ext_key_usage, -1), -1);
  EXPECT_EQ(X509_get_ext_by_NID(x, NID_authority_key_identifier, -1), -1);
  EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(x)), EVP_PKEY_EC);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);
  time_t nb = asTime(X509_get0_notBefore(x)), na = asTime(X509_get0_notAfter(x));
  EXPECT_GE(nb, before - 3600 - 1);
  EXPECT_LE(nb, time(nullptr) - 3600 + 1);
  // Ten years on, the same date and time of day.
  struct tm a {}, b {};
  time_t created = nb + 3600;
  localtime_r(&created, &a);
  localtime_r(&na, &b);
  if (!(a.tm_mon == 1 && a.tm_mday == 29)) {
    EXPECT_EQ(b.tm_year - a.tm_year, 10);
    EXPECT_EQ(std::tuple(b.tm_mon, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec),
              std::tuple(a.tm_mon, a.tm_mday, a.tm_hour, a.tm_min, a.tm_sec));
  }

  auto again = LoadCA(dir);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->CertPEM(), ca->CertPEM());
  EXPECT_EQ(X509_cmp(again->Cert(), ca->Cert()), 0);

  auto pair = ca->TLS();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->chain.size(), 1u);
}

TEST_F(CATest, MissingHalvesAreRegeneratedAndTheKeyEndsUpPrivate) {
  auto first = LoadCA(dir).value();
  // Only the key left behind, readable by everybody: both files are
  // written anew, and the key no longer keeps the loose mode.
  ASSERT_TRUE(base::removeFile(CertPath(dir)));
  ::chmod((dir + "/pelwin-ca.key").c_str(), 0644);
  auto second = LoadCA(dir);
  ASSERT_OK(second);
  EXPECT_NE(second->CertPEM(), first.CertPEM());
  EXPECT_EQ(read(CertPath(dir)), second->CertPEM());
  EXPECT_EQ(modeOf(dir + "/pelwin-ca.key"), 0600u);
  // Only the certificate present: the same.
  ASSERT_TRUE(base::removeFile(dir + "/pelwin-ca.key"));
  auto third = LoadCA(dir);
  ASSERT_TRUE(third);
  EXPECT_NE(third->CertPEM(), second->CertPEM());
  EXPECT_EQ(modeOf(dir + "/pelwin-ca.key"), 0600u);
}

// A fresh key of the given kind, in PKCS#8.
std::string keyPEM(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data;
  long len = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(b);
  EVP_PKEY_free(k);
  return out;
}

std::string rsaKeyPEM() { return keyPEM(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})); }

TEST_F(CATest, InvalidPairsAreReportedAndLeftAlone) {
  auto ca = LoadCA(dir).value();
  std::string cert = ca.CertPEM();
  std::string key = read(dir + "/pelwin-ca.key");
  std::string otherDir = root + "/other";
  auto other = LoadCA(otherDir).value();

  // A byte changed inside the certificate's DER.
  std::string tampered = cert;
  size_t body = tampered.find('\n') + 1;
  tampered[body + 5] = tampered[body + 5] == 'A' ? 'B' : 'A';
  std::string truncated = cert.substr(0, body) + cert.substr(body + 64);

  struct Case {
    const char* name;
    std::string cert, key, cause;
  };
  std::vector<Case> cases = {
      {"not PEM", "hello", key, "cert is not PEM"},
      {"tampered", tampered, key, "*"},
      {"truncated", truncated, key, "parse cert: *"},
      {"key not PEM", cert, "junk", "key is not PEM"},
      {"RSA key", cert, rsaKeyPEM(), "CA key is not ECDSA"},
      {"Ed25519 key", cert, keyPEM(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")), "CA key is not ECDSA"},
      // Kinds of key that OpenSSL reads but Go's PKCS#8 parser refuses.
      {"Ed448 key", cert, keyPEM(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448")),
       "parse key: x509: PKCS#8 wrapping contained private key with unknown algorithm: 1.3.101.113"},
      {"secp256k1 key", cert, keyPEM(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1")),
       "parse key: x509: failed to parse EC private key embedded in PKCS#8: x509: unknown elliptic curve"},
      {"P-384 key", cert, keyPEM(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384")), "CA key does not match CA cert"},
      {"another authority's key", cert, read(otherDir + "/pelwin-ca.key"), "CA key does not match CA cert"},
      {"another authority's cert", other.CertPEM(), key, "CA key does not match CA cert"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(CertPath(dir), c.cert);
    write(dir + "/pelwin-ca.key", c.key);
    auto r = LoadCA(dir);
    ASSERT_FALSE(r);
    std::string prefix = "pelwin: existing CA in " + dir + " is invalid (delete the directory to regenerate): ";
    ASSERT_THAT(r, HasError(::testing::StartsWith(prefix)));
    ASSERT_NE(r.error().cause(), nullptr);
    if (c.cause.back() == '*') {
      EXPECT_EQ(r.error().cause()->text().rfind(c.cause.substr(0, c.cause.size() - 1), 0), 0u) << r.error().text();
    } else {
      EXPECT_EQ(r.error().cause()->text(), c.cause);
    }
    EXPECT_EQ(read(CertPath(dir)), c.cert);
    EXPECT_EQ(read(dir + "/pelwin-ca.key"), c.key);
  }
}

TEST_F(CATest, ExportWritesTwoCopiesAndTheInstructions) {
  auto ca = LoadCA(dir).value();
  std::string out = root + "/exports/here";
  auto ex = ca.Export(out);
  ASSERT_OK(ex);
  EXPECT_EQ(ex->PEMPath, out + "/pelwin-ca.pem");
  EXPECT_EQ(ex->CERPath, out + "/pelwin-ca.cer");
  EXPECT_EQ(read(ex->PEMPath), ca.CertPEM());
  EXPECT_EQ(read(ex->CERPath), ca.CertPEM());
  EXPECT_EQ(modeOf(ex->CERPath), 0644u);
  EXPECT_EQ(modeOf(out), 0700u);
  // This platform has no system routing, so no computer button to name.
  EXPECT_EQ(ex->Instructions, InstallText(false));

  write(root + "/file", "x");
  auto bad = ca.Export(root + "/file/sub");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad, HasError(::testing::StartsWith("pelwin: create export dir: mkdir " + root + "/file")));
}

TEST(InstallText, NamesTheComputerButtonOnlyWhereItIsShown) {
  const std::string opening =
      "Pelwin root CA \u2014 install instructions\n" + std::string(38, '=') +
      "\n\nPelwin decrypts the HTTPS traffic that passes through it, so your browser\n";
  const std::string button =
      "(or curl) must trust the Pelwin root CA below. The GUI's \"route this\n"
      "computer through Pelwin\" button can install it for the current user;\n"
      "the steps below do it by hand (or machine-wide).\n";
  const std::string noButton =
      "(or curl) must trust the Pelwin root CA below. The steps below do it by\n"
      "hand (or machine-wide).\n";
  const std::string shown = InstallText(true), hidden = InstallText(false);
  ASSERT_TRUE(shown.starts_with(opening + button)) << shown;
  ASSERT_TRUE(hidden.starts_with(opening + noButton)) << hidden;
  // Only the sentence about the button differs.
  EXPECT_EQ(shown.substr(opening.size() + button.size()), hidden.substr(opening.size() + noButton.size()));
  EXPECT_EQ(hidden.find("button"), std::string::npos);
  EXPECT_EQ(shown.size(), 1816u);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 37);

  for (const std::string& text : {shown, hidden}) {
    EXPECT_NE(text.find("\n    certutil -addstore Root pelwin-ca.cer\n\nLinux:\n"), std::string::npos);
    // Browsers on Linux that read their own store, created when missing.
    EXPECT_NE(text.find("    sudo update-ca-trust\n  Chromium reads its own store (NSS)"), std::string::npos);
    EXPECT_NE(text.find("\n    db=$HOME/.pki/nssdb; [ -d \"$db\" ] || db=$HOME/.local/share/pki/nssdb\n"
                        "    mkdir -p \"$db\"; [ -f \"$db/cert9.db\" ] || certutil -N -d sql:\"$db\" --empty-password\n"
                        "    certutil -d sql:\"$db\" -A -t C,, -n \"Pelwin Root CA\" -i pelwin-ca.pem\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("\n\nAfter installing, restart the browser (and curl if it caches the trust\n"
                               "store) for the change to take effect.\n"));
  }
}

TEST_F(CATest, DefaultFolderAndWriteFailures) {
  std::string saveX = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  std::string saveH = getenv("HOME") ? getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
  EXPECT_THAT(DefaultCADir(), IsOkAnd(root + "/xdg/pelwin"));
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_THAT(DefaultCADir(), HasError("pelwin: user config dir: neither $XDG_CONFIG_HOME nor $HOME are defined"));
  if (!saveX.empty()) setenv("XDG_CONFIG_HOME", saveX.c_str(), 1);
  if (!saveH.empty()) setenv("HOME", saveH.c_str(), 1);

  write(root + "/plain", "x");
  auto r = LoadCA(root + "/plain/pelwin");
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError(::testing::StartsWith("pelwin: create CA dir: ")));
}

// The leaves verify with a stock TLS client that trusts nothing but the
// exported authority file.
TEST_F(CATest, LeavesVerifyWithOpenSSLAgainstTheAuthorityFile) {
  auto ca = LoadCA(dir).value();
  auto authority = ca.TLS().value();
  for (std::string host : {"localhost", "127.0.0.1", "[::1]:443"}) {
    SCOPED_TRACE(host);
    auto leaf = signHost(authority, host);
    ASSERT_OK(leaf);
    ASSERT_EQ(leaf->chain.size(), 2u);
    X509* x = leaf->chain[0].get();
    std::string bare = host == "[::1]:443" ? "::1" : host;
    EXPECT_EQ(nameText(X509_get_issuer_name(x)), "/O=Pelwin/CN=Pelwin Root CA");
    EXPECT_EQ(nameText(X509_get_subject_name(x)), "/O=Pelwin intercepting proxy/CN=" + bare);
    std::string san = bare == "localhost" ? "DNS:localhost" : bare == "::1" ? "IP Address:0:0:0:0:0:0:0:1" : "IP Address:127.0.0.1";
    EXPECT_EQ(extText(x, NID_subject_alt_name), san);
    EXPECT_EQ(extText(x, NID_ext_key_usage), "TLS Web Server Authentication");
    EXPECT_EQ(extText(x, NID_basic_constraints), "critical CA:FALSE");
    std::string ski = extText(ca.Cert(), NID_subject_key_identifier);
    EXPECT_NE(extText(x, NID_authority_key_identifier).find(ski), std::string::npos);
    time_t now = time(nullptr);
    EXPECT_NEAR(static_cast<double>(asTime(X509_get0_notBefore(x))), static_cast<double>(now - 30 * 86400), 5);
    EXPECT_NEAR(static_cast<double>(asTime(X509_get0_notAfter(x))), static_cast<double>(now + 365 * 86400), 5);
    EXPECT_EQ(EVP_PKEY_get_base_id(leaf->key.get()), EVP_PKEY_EC);
    EXPECT_EQ(X509_verify(x, X509_get0_pubkey(ca.Cert())), 1);
  }
  auto a = signHost(authority, "localhost").value(), b = signHost(authority, "localhost").value();
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(a.chain[0].get()), X509_get0_serialNumber(b.chain[0].get())), 0);

  for (std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto leaf = signHost(authority, host).value();
    // The server side as the proxy will run it: the shared context with the
    // leaf set on each connection.
    std::promise<std::string> served;
    TestServer srv([&](TestConn& c) {
      auto conn = engine::Conn::adopt(::dup(c.fd())).value();
      auto ctx = engine::serverContext().value();
      auto r = conn->accept(ctx, [&](SSL* ssl) { return engine::useKeyPair(ssl, leaf); });
      served.set_value(r ? "ok" : r.error().text());
      if (r) {
        char buf[64];
        (void)conn->read(buf, sizeof buf);
      }
    });
    std::string check = host == "localhost" ? "-verify_hostname localhost -servername localhost" : "-verify_ip 127.0.0.1";
    auto [status, out] = run("openssl s_client -connect " + srv.addr() + " -verify_return_error -CAfile " +
                             CertPath(dir) + " " + check + " -alpn h2,http/1.1 </dev/null");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
    EXPECT_NE(out.find("ALPN protocol: http/1.1"), std::string::npos) << out;
    EXPECT_EQ(served.get_future().get(), "ok");
  }

  // A client that does not trust the authority says so with an alert, and
  // the server reads it in the words the log adapter looks for.
  auto leaf = signHost(authority, "localhost").value();
  std::promise<std::string> refused;
  TestServer srv([&](TestConn& c) {
    auto conn = engine::Conn::adopt(::dup(c.fd())).value();
    auto r = conn->accept(engine::serverContext().value(), [&](SSL* ssl) { return engine::useKeyPair(ssl, leaf); });
    refused.set_value(r ? "ok" : r.error().text());
  });
  std::string emptyRoots = root + "/empty.pem";
  write(emptyRoots, "");
  auto [status, out] = run("SSL_CERT_FILE=" + emptyRoots + " SSL_CERT_DIR=" + root + " openssl s_client -connect " +
                           srv.addr() + " -verify_return_error -servername localhost </dev/null");
  EXPECT_NE(status, 0) << out;
  EXPECT_EQ(refused.get_future().get(), "remote error: tls: unknown certificate authority");
}

TEST_F(CATest, LeafCacheSignsAHostOnceWhileItsLeafIsFresh) {
  auto authority = LoadCA(dir).value().TLS().value();
  time_t offset = 0;
  LeafCache cache(authority, 2, std::chrono::hours(24 * 30), [&] { return time(nullptr) + offset; });
  auto leafOf = [&](const std::string& host) {
    auto r = cache.get(host);
    EXPECT_OK(r);
    return r ? r->chain[0] : nullptr;
  };
  // One leaf per host, whatever the port or brackets.
  for (auto same : std::vector<std::vector<std::string>>{{"localhost", "localhost:443", "localhost:8443"},
                                                         {"::1", "[::1]:443", "[::1]"}}) {
    SCOPED_TRACE(same[0]);
    auto first = leafOf(same[0]);
    for (const auto& h : same) EXPECT_EQ(leafOf(h).get(), first.get()) << h;
    EXPECT_EQ(X509_verify(first.get(), X509_get0_pubkey(authority.chain[0].get())), 1);
  }
  EXPECT_EQ(cache.size(), 2u);
  // A third host drops the one used least recently (localhost).
  auto v6 = leafOf("::1");
  auto other = leafOf("other.test");
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(leafOf("::1").get(), v6.get());
  EXPECT_EQ(leafOf("other.test").get(), other.get());
  auto local = leafOf("localhost");
  EXPECT_EQ(nameText(X509_get_subject_name(local.get())), "/O=Pelwin intercepting proxy/CN=localhost");
  // Close to the end of its validity a leaf is signed anew; so is one that
  // is not yet valid by a clock that went back.
  for (time_t shift : {time_t{340} * 86400, time_t{-31} * 86400}) {
    SCOPED_TRACE(shift);
    auto before = leafOf("localhost");
    offset = shift;
    auto after = leafOf("localhost");
    EXPECT_NE(after.get(), before.get());
    offset = 0;
    EXPECT_EQ(leafOf("localhost").get(), after.get());
  }
  EXPECT_FALSE(cache.get(""));
}

}  // namespace
}  // namespace pelwin::proxy
