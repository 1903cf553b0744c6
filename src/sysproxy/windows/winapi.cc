// The Windows calls behind the back-end. Built on Windows only (see
// src/CMakeLists.txt and cmake/windows); everything that decides what to call lives in
// winbackend.cc, which every platform builds and tests.
#ifdef _WIN32

// windows.h first: the other two are built on the types it declares.
#include <windows.h>

#include <wincrypt.h>
#include <wininet.h>

#include <mutex>
#include <string>

#include "base/os.h"
#include "sysproxy/winbackend.h"

namespace pelwin::sysproxy {
namespace {

static_assert(kProxyTypeDirect == PROXY_TYPE_DIRECT && kProxyTypeProxy == PROXY_TYPE_PROXY);
static_assert(kPerConnFlags == INTERNET_PER_CONN_FLAGS && kPerConnFlagsUI == INTERNET_PER_CONN_FLAGS_UI);

// A failed call that left no error code behind reads as a bad argument.
base::Error errorOf(DWORD code, HMODULE messages = nullptr) {
  if (code == 0) return base::Error("invalid argument");
  return base::Error(base::windowsErrorText(code, messages));
}

base::Error lastError() { return errorOf(GetLastError()); }

// WinINet and GlobalFree, loaded from the system folder on first use.
struct Procs {
  using QueryFn = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, LPDWORD);
  using SetFn = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, DWORD);
  using FreeFn = HGLOBAL(WINAPI*)(HGLOBAL);
  QueryFn query = nullptr;
  SetFn set = nullptr;
  FreeFn globalFree = nullptr;
  HMODULE wininet = nullptr;  // its own error codes have their texts there
  DWORD loadError = 0;
};

// GetProcAddress answers with a generic function pointer; the real type is
// the caller's to know.
template <class Fn>
Fn procAs(HMODULE m, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

const Procs& procs() {
  static Procs p;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE wininet = LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE kernel = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (wininet == nullptr || kernel == nullptr) {
      p.loadError = GetLastError();
      return;
    }
    p.wininet = wininet;
    p.query = procAs<Procs::QueryFn>(wininet, "InternetQueryOptionW");
    p.set = procAs<Procs::SetFn>(wininet, "InternetSetOptionW");
    p.globalFree = procAs<Procs::FreeFn>(kernel, "GlobalFree");
    if (p.query == nullptr || p.set == nullptr || p.globalFree == nullptr) p.loadError = GetLastError();
  });
  return p;
}

std::optional<std::u16string> takeString(LPWSTR s) {
  if (s == nullptr) return std::nullopt;
  std::u16string out(reinterpret_cast<const char16_t*>(s));
  procs().globalFree(s);
  return out;
}

LPWSTR ptr(const std::optional<std::u16string>& s) {
  return s ? const_cast<LPWSTR>(reinterpret_cast<const wchar_t*>(s->c_str())) : nullptr;
}

class winCert : public certContext {
 public:
  explicit winCert(PCCERT_CONTEXT c) : c_(c) {}
  ~winCert() override {
    if (c_ != nullptr) CertFreeCertificateContext(c_);
  }
  std::string_view encoded() const override {
    return {reinterpret_cast<const char*>(c_->pbCertEncoded), c_->cbCertEncoded};
  }
  // Hands the context over to a call that releases it itself.
  PCCERT_CONTEXT release() {
    PCCERT_CONTEXT c = c_;
    c_ = nullptr;
    return c;
  }
  PCCERT_CONTEXT get() const { return c_; }

 private:
  PCCERT_CONTEXT c_;
};

class winStore : public certStore {
 public:
  explicit winStore(HCERTSTORE h) : h_(h) {}
  ~winStore() override { CertCloseStore(h_, 0); }

  std::unique_ptr<certContext> enumerate(std::unique_ptr<certContext> prev) override {
    PCCERT_CONTEXT p = prev ? static_cast<winCert*>(prev.get())->release() : nullptr;
    PCCERT_CONTEXT next = CertEnumCertificatesInStore(h_, p);
    if (next == nullptr) return nullptr;
    return std::make_unique<winCert>(next);
  }

  base::Result<std::unique_ptr<certContext>> create(std::string_view der) override {
    PCCERT_CONTEXT c =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size()));
    if (c == nullptr) return base::fail(lastError());
    return std::make_unique<winCert>(c);
  }

  base::Result<void> add(const certContext& c) override {
    if (!CertAddCertificateContextToStore(h_, static_cast<const winCert&>(c).get(), CERT_STORE_ADD_REPLACE_EXISTING,
                                          nullptr)) {
      return base::fail(lastError());
    }
    return {};
  }

  base::Result<void> remove(std::unique_ptr<certContext> c) override {
    if (!CertDeleteCertificateFromStore(static_cast<winCert*>(c.get())->release())) {
      return base::fail(lastError());
    }
    return {};
  }

 private:
  HCERTSTORE h_;
};

class systemCalls : public winAPI {
 public:
  base::Result<perConnOptions> queryOptions(uint32_t flagsOption) override {
    const Procs& p = procs();
    if (p.loadError != 0) return base::fail(errorOf(p.loadError));
    INTERNET_PER_CONN_OPTIONW opts[4] = {};
    opts[0].dwOption = flagsOption;
    opts[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    opts[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    opts[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr;
    list.dwOptionCount = 4;
    list.pOptions = opts;
    DWORD size = sizeof list;
    if (!p.query(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) {
      return base::fail(errorOf(GetLastError(), p.wininet));
    }
    perConnOptions out;
    out.flags = opts[0].Value.dwValue;
    out.server = takeString(opts[1].Value.pszValue);
    out.bypass = takeString(opts[2].Value.pszValue);
    out.autoConfigURL = takeString(opts[3].Value.pszValue);
    return out;
  }

  base::Result<void> setOptions(const perConnOptions& o) override {
    const Procs& p = procs();
    if (p.loadError != 0) return base::fail(errorOf(p.loadError));
    INTERNET_PER_CONN_OPTIONW opts[4] = {};
    opts[0].dwOption = INTERNET_PER_CONN_FLAGS;
    opts[0].Value.dwValue = o.flags;
    opts[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    opts[1].Value.pszValue = ptr(o.server);
    opts[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    opts[2].Value.pszValue = ptr(o.bypass);
    opts[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    opts[3].Value.pszValue = ptr(o.autoConfigURL);
    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr;
    list.dwOptionCount = 4;
    list.pOptions = opts;
    if (!p.set(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list)) {
      return base::fail(errorOf(GetLastError(), p.wininet));
    }
    return {};
  }

  base::Result<void> settingsChanged() override { return notify(INTERNET_OPTION_SETTINGS_CHANGED); }
  base::Result<void> refresh() override { return notify(INTERNET_OPTION_REFRESH); }

  base::Result<std::unique_ptr<certStore>> openRoot() override {
    HCERTSTORE h = CertOpenSystemStoreW(0, L"ROOT");
    if (h == nullptr) return base::fail(lastError());
    return std::make_unique<winStore>(h);
  }

 private:
  static base::Result<void> notify(DWORD option) {
    const Procs& p = procs();
    if (p.loadError != 0) return base::fail(errorOf(p.loadError));
    if (!p.set(nullptr, option, nullptr, 0)) return base::fail(errorOf(GetLastError(), p.wininet));
    return {};
  }
};

}  // namespace

std::shared_ptr<winAPI> systemAPI() { return std::make_shared<systemCalls>(); }

}  // namespace pelwin::sysproxy

#endif  // _WIN32
