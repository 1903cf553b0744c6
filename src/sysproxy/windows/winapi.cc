// The Windows calls behind the back-end. Built on Windows only (see
// src/CMakeLists.txt); everything that decides what to call lives in
// winbackend.cc, which every platform builds and tests.
#ifdef _WIN32

// windows.h first: the other two are built on the types it declares.
#include <windows.h>

#include <wincrypt.h>
#include <wininet.h>

#include <mutex>
#include <string>

#include "sysproxy/winbackend.h"

namespace pelwin::sysproxy {
namespace {

// The system's message for a Windows error code, in the form the usual
// error values print it: English first, trailing line breaks cut.
std::string messageOf(DWORD code) {
  if (code == 0) return "invalid argument";
  wchar_t buf[300];
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  DWORD n = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, 300, nullptr);
  if (n == 0) n = FormatMessageW(flags, nullptr, code, 0, buf, 300, nullptr);
  if (n == 0) return "winapi error #" + std::to_string(code);
  while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r')) --n;
  int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len > 0 ? len : 0), '\0');
  if (len > 0) WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

base::Error lastError() { return base::Error(messageOf(GetLastError())); }

// WinINet and GlobalFree, loaded from the system folder on first use.
struct Procs {
  using QueryFn = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, LPDWORD);
  using SetFn = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, DWORD);
  using FreeFn = HGLOBAL(WINAPI*)(HGLOBAL);
  QueryFn query = nullptr;
  SetFn set = nullptr;
  FreeFn globalFree = nullptr;
  DWORD loadError = 0;
};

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
    p.query = reinterpret_cast<Procs::QueryFn>(GetProcAddress(wininet, "InternetQueryOptionW"));
    p.set = reinterpret_cast<Procs::SetFn>(GetProcAddress(wininet, "InternetSetOptionW"));
    p.globalFree = reinterpret_cast<Procs::FreeFn>(GetProcAddress(kernel, "GlobalFree"));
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
    if (c == nullptr) return std::unexpected(lastError());
    return std::make_unique<winCert>(c);
  }

  base::Result<void> add(const certContext& c) override {
    if (!CertAddCertificateContextToStore(h_, static_cast<const winCert&>(c).get(), CERT_STORE_ADD_REPLACE_EXISTING,
                                          nullptr)) {
      return std::unexpected(lastError());
    }
    return {};
  }

  base::Result<void> remove(std::unique_ptr<certContext> c) override {
    if (!CertDeleteCertificateFromStore(static_cast<winCert*>(c.get())->release())) {
      return std::unexpected(lastError());
    }
    return {};
  }

 private:
  HCERTSTORE h_;
};

class systemCalls : public winAPI {
 public:
  base::Result<perConnOptions> queryOptions() override {
    const Procs& p = procs();
    if (p.loadError != 0) return std::unexpected(base::Error(messageOf(p.loadError)));
    INTERNET_PER_CONN_OPTIONW opts[4] = {};
    opts[0].dwOption = INTERNET_PER_CONN_FLAGS;
    opts[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    opts[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    opts[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr;
    list.dwOptionCount = 4;
    list.pOptions = opts;
    DWORD size = sizeof list;
    if (!p.query(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) return std::unexpected(lastError());
    perConnOptions out;
    out.flags = opts[0].Value.dwValue;
    out.server = takeString(opts[1].Value.pszValue);
    out.bypass = takeString(opts[2].Value.pszValue);
    out.autoConfigURL = takeString(opts[3].Value.pszValue);
    return out;
  }

  base::Result<void> setOptions(const perConnOptions& o) override {
    const Procs& p = procs();
    if (p.loadError != 0) return std::unexpected(base::Error(messageOf(p.loadError)));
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
      return std::unexpected(lastError());
    }
    return {};
  }

  base::Result<void> settingsChanged() override { return notify(INTERNET_OPTION_SETTINGS_CHANGED); }
  base::Result<void> refresh() override { return notify(INTERNET_OPTION_REFRESH); }

  base::Result<std::unique_ptr<certStore>> openRoot() override {
    HCERTSTORE h = CertOpenSystemStoreW(0, L"ROOT");
    if (h == nullptr) return std::unexpected(lastError());
    return std::make_unique<winStore>(h);
  }

 private:
  static base::Result<void> notify(DWORD option) {
    const Procs& p = procs();
    if (p.loadError != 0) return std::unexpected(base::Error(messageOf(p.loadError)));
    if (!p.set(nullptr, option, nullptr, 0)) return std::unexpected(lastError());
    return {};
  }
};

}  // namespace

std::shared_ptr<winAPI> systemAPI() { return std::make_shared<systemCalls>(); }

}  // namespace pelwin::sysproxy

#endif  // _WIN32
