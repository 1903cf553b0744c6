#include "main/system.h"

#include <openssl/x509.h>

#include <cstdio>

#include "base/flag.h"

namespace pelwin::cli {
namespace {

constexpr std::string_view kRestoreTag = "restore-system:";

void print(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

void printErr(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// The certificate as the trust store holds it; empty when it cannot be
// encoded, which no store holds.
std::string derOf(X509* cert) {
  if (cert == nullptr) return {};
  unsigned char* buf = nullptr;
  int n = i2d_X509(cert, &buf);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  OPENSSL_free(buf);
  return der;
}

int failed(std::string_view tag, const base::Error& e) {
  errorLine(tag, e.text());
  return 1;
}

}  // namespace

int exportCACmd(const Args& args) {
  std::string target = args.size() == 1 ? args[0] : ".";
  auto dir = proxy::DefaultCADir();
  if (!dir) return failed("ca:", dir.error());
  auto ca = proxy::LoadCA(*dir);
  if (!ca) return failed("ca:", ca.error());
  auto ex = ca->Export(target);
  if (!ex) return failed("export:", ex.error());
  print("CA certificate:     " + ex->PEMPath + "\n");
  print("CA certificate (.cer): " + ex->CERPath + "\n");
  print("\n");
  print(ex->Instructions + "\n");
  return 0;
}

int restoreSystem(const Args& args, const ManagerMaker& make) {
  bool removeCA = false;
  base::flag::FlagSet fs("restore-system");
  fs.boolVar(&removeCA, "ca", "also remove the Pelwin CA from the trust store");
  switch (fs.parse(args)) {
    case base::flag::Outcome::kParsed:
      break;
    case base::flag::Outcome::kHelp:
      printErr(fs.output());
      return 0;
    case base::flag::Outcome::kError:
      printErr(fs.output());
      return 2;
  }

  auto dir = proxy::DefaultCADir();
  if (!dir) return failed(kRestoreTag, dir.error());
  auto ca = proxy::LoadCA(*dir);
  if (!ca) return failed(kRestoreTag, ca.error());
  auto journal = sysproxy::DefaultJournalPath();
  if (!journal) return failed(kRestoreTag, journal.error());
  // The journal names the address that was routed; this one only stands in
  // when that cannot be read.
  auto m = make("127.0.0.1:0", derOf(ca->Cert()), proxy::CertPath(*dir), *journal);
  if (!m) return failed(kRestoreTag, m.error());
  if (!(*m)->Supported()) return failed(kRestoreTag, sysproxy::errUnsupported());

  auto msg = (*m)->Recover();
  if (!msg) return failed(kRestoreTag, msg.error());
  print((msg->empty() ? std::string("The system proxy setting had nothing of Pelwin's to restore.") : *msg) + "\n");
  if (removeCA) {
    if (auto r = (*m)->RemoveCA(); !r) return failed(kRestoreTag, r.error());
    print("The Pelwin CA is no longer in the trust store.\n");
  }
  return 0;
}

int restoreSystemCmd(const Args& args) { return restoreSystem(args, sysproxy::New); }

std::unique_ptr<sysproxy::Manager> systemManager(std::string_view listenAddr, const proxy::CA& ca,
                                                 const ManagerMaker& make) {
  auto dir = proxy::DefaultCADir();
  if (!dir) {
    errorLine("system:", dir.error().text());
    return nullptr;
  }
  auto journal = sysproxy::DefaultJournalPath();
  if (!journal) {
    errorLine("system:", journal.error().text());
    return nullptr;
  }
  auto m = make(listenAddr, derOf(ca.Cert()), proxy::CertPath(*dir), *journal);
  if (!m) {
    errorLine("system:", m.error().text());
    return nullptr;
  }
  return std::move(*m);
}

}  // namespace pelwin::cli
