// The Windows calls themselves, as the system answers them: the current
// user's proxy setting read back through WinINet and through the registry,
// and the current user's root store. Whatever a test changes is put back
// when it ends, so that running these on a real Windows leaves the
// machine's setting as it was.
#include <windows.h>

#include <wincrypt.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "base/base64.h"
#include "base/fs.h"
#include "base/os.h"
#include "support/result.h"
#include "support/tempdir.h"
#include "sysproxy/sysproxy.h"
#include "sysproxy/winbackend.h"

namespace pelwin::sysproxy {
namespace winapi_test {

using testing::TempDir;

// Two self-signed authorities no one else has: one for the store's own
// tests, one for the manager's, so that neither sees what the other left.
constexpr std::string_view kStoreCA =
    "MIIBjDCCATOgAwIBAgIURLyZD26QU1BIWhy1xviqXLrOlbYwCgYIKoZIzj0EAwIwGzEZMBcGA1UE"
    "AwwQUGVsd2luIFRlc3QgUm9vdDAgFw0yNjEyMTYxMTU0MTlaGA8yMTI2MTEyMjExNTQxOVowGzEZ"
    "MBcGA1UEAwwQUGVsd2luIFRlc3QgUm9vdDBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABDL/vKS3"
    "7M+BjsWHuZrJuX4QiavkdF0LuFdy6B45q+pE9QcPBdzW3fPjpuiVWRC6H3ZrLJp9hwGWCA7z5pVq"
    "7TqjUzBRMB0GA1UdDgQWBBQy0imwyRuwkf8LgOs2jmg+GD6yWzAfBgNVHSMEGDAWgBQy0imwyRuw"
    "kf8LgOs2jmg+GD6yWzAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0cAMEQCIGedZt28Z1Gj"
    "r6VLsJCp04u108uuH7yzI6ofIr/Ru4buAiAJtZHJjARc2zZRVHcsLVTG0/cfvBRSVpyTD0mxrr04"
    "hA==";
constexpr std::string_view kManagerCA =
    "MIIBkjCCATegAwIBAgIUMK4CRDTP1O1/+m9kv9uhWGCRfxwwCgYIKoZIzj0EAwIwHTEbMBkGA1UE"
    "AwwSUGVsd2luIFRlc3QgUm9vdCAyMCAXDTI2MTIxNjExNTQ0N1oYDzIxMjYxMTIyMTE1NDQ3WjAd"
    "MRswGQYDVQQDDBJQZWx3aW4gVGVzdCBSb290IDIwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAATR"
    "OXfihLk4aMSKnb4VKn0UTtraopA12gjCNbiJAgb+hKQX+G1huVISk/4xbJf1uoUjy4UwnQNgObq9"
    "am505xyeo1MwUTAdBgNVHQ4EFgQUmma31FhH6Icp8Lq8okeNPYnG/FIwHwYDVR0jBBgwFoAUmma3"
    "1FhH6Icp8Lq8okeNPYnG/FIwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEA4iIr"
    "C4pkVpkFoUewIdcw6RVOg2BTjeMhzJG9JNCDJw4CIQD+Qphw2HUz/rbHo7fHdI2cFAkhGUBfa85i"
    "OByWwXQzsA==";

// Wine keeps parts of the setting and of the store in memory only, or
// drops them; what it cannot give back is checked on Windows alone.
const char* wineVersion() {
  using Fn = const char*(CDECL*)();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto f = ntdll != nullptr
               ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "wine_get_version")))
               : nullptr;
  return f != nullptr ? f() : nullptr;
}

std::string leftToWindows(const char* wine, std::string_view what) {
  return fmt::format("Wine {} does not keep {}; only a real Windows checks it", wine, what);
}

#define SKIP_ON_WINE(what) \
  if (const char* wine = wineVersion()) GTEST_SKIP() << leftToWindows(wine, what)

constexpr const wchar_t* kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::optional<DWORD> regDword(const wchar_t* name) {
  DWORD v = 0, size = sizeof v;
  if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> regString(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::string out;
  for (const wchar_t* p = buf; *p != 0; ++p) out.push_back(static_cast<char>(*p));  // ASCII here
  return out;
}

// How many certificates with exactly these bytes the user's root store
// holds, counted without the back-end.
int copiesInRoot(const std::string& der) {
  HCERTSTORE st = CertOpenSystemStoreW(0, L"ROOT");
  if (st == nullptr) return -1;
  int n = 0;
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(st, c)) != nullptr) {
    if (c->cbCertEncoded == der.size() && std::memcmp(c->pbCertEncoded, der.data(), der.size()) == 0) ++n;
  }
  CertCloseStore(st, 0);
  return n;
}

const Snapshot kDirectWithServer{{"bypass", ""}, {"flags", "1"}, {"pac", ""}, {"server", "corp.example:3128"}};

class WindowsLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = b->snapshot();
    ASSERT_OK(s);
    saved = *s;
    for (const std::string* der : {&storeCA, &managerCA}) had.push_back(b->caInstalled(*der).value_or(true));
  }
  void TearDown() override {
    if (saved) (void)b->restore(*saved);
    if (!had.empty() && !had[0]) (void)b->removeCA(storeCA);
    if (had.size() > 1 && !had[1]) (void)b->removeCA(managerCA);
  }

  std::shared_ptr<winAPI> api = systemAPI();
  std::unique_ptr<backend> b = newWinBackend(api);
  std::string storeCA = base::base64::decode(kStoreCA).value();
  std::string managerCA = base::base64::decode(kManagerCA).value();
  std::optional<Snapshot> saved;
  std::vector<bool> had;
};

TEST_F(WindowsLayer, RoutingSetsTheUsersProxyAndRestoringBringsTheOldOneBack) {
  ASSERT_TRUE(b->restore(kDirectWithServer));
  EXPECT_THAT(b->snapshot(), IsOkAnd(kDirectWithServer));
  EXPECT_EQ(regDword(L"ProxyEnable"), 0u);
  EXPECT_THAT(b->routedTo("127.0.0.1", "8080"), IsOkAnd(false));

  ASSERT_TRUE(b->route("127.0.0.1", "8080"));
  Snapshot now = b->snapshot().value();
  if (const char* wine = wineVersion()) {
    // It keeps only whether the proxy is on.
    std::cout << "[   NOTE   ] " << leftToWindows(wine, "the direct flag beside the proxy flag") << "\n";
    EXPECT_NE(std::stoul(now.at("flags")) & kProxyTypeProxy, 0u) << now.at("flags");
  } else {
    EXPECT_EQ(now.at("flags"), "3");
  }
  EXPECT_EQ(now.at("server"), "127.0.0.1:8080");
  EXPECT_EQ(now.at("pac"), "");
  EXPECT_EQ(regDword(L"ProxyEnable"), 1u);
  EXPECT_EQ(regString(L"ProxyServer"), "127.0.0.1:8080");
  EXPECT_THAT(b->routedTo("127.0.0.1", "8080"), IsOkAnd(true));
  EXPECT_THAT(b->routedTo("127.0.0.1", "8081"), IsOkAnd(false));

  ASSERT_TRUE(b->restore(kDirectWithServer));
  EXPECT_THAT(b->snapshot(), IsOkAnd(kDirectWithServer));
  EXPECT_EQ(regDword(L"ProxyEnable"), 0u);
  EXPECT_EQ(regString(L"ProxyServer"), "corp.example:3128");
  EXPECT_THAT(b->routedTo("127.0.0.1", "8080"), IsOkAnd(false));
}

TEST_F(WindowsLayer, BypassListAndScriptComeBack) {
  SKIP_ON_WINE("the bypass list or the configuration script's URL");
  const Snapshot before{
      {"bypass", "*.corp.example;<local>"},
      {"flags", "5"},
      {"pac", "http://wpad.corp.example/proxy.pac"},
      {"server", "corp.example:3128"},
  };
  ASSERT_TRUE(b->restore(before));
  EXPECT_THAT(b->snapshot(), IsOkAnd(before));
  ASSERT_TRUE(b->route("127.0.0.1", "8080"));
  Snapshot now = b->snapshot().value();
  EXPECT_EQ(now.at("bypass"), kBypass);
  EXPECT_EQ(now.at("pac"), "");
  ASSERT_TRUE(b->restore(before));
  EXPECT_THAT(b->snapshot(), IsOkAnd(before));
}

TEST_F(WindowsLayer, AutoDetectionComesBack) {
  SKIP_ON_WINE("the auto-detect flag");
  Snapshot before = kDirectWithServer;
  before["flags"] = "9";  // direct, and detect the settings automatically
  ASSERT_TRUE(b->restore(before));
  EXPECT_THAT(b->snapshot(), IsOkAnd(before));
  ASSERT_TRUE(b->route("127.0.0.1", "8080"));
  ASSERT_TRUE(b->restore(before));
  EXPECT_THAT(b->snapshot(), IsOkAnd(before));
}

TEST_F(WindowsLayer, TheAuthorityIsAddedOnceAndGarbageIsRefused) {
  ASSERT_TRUE(b->installCA(storeCA, ""));
  ASSERT_TRUE(b->installCA(storeCA, ""));  // replaces the first
  EXPECT_EQ(copiesInRoot(storeCA), 1);
  EXPECT_THAT(b->caInstalled(storeCA), IsOkAnd(true));
  // Bytes that are in no store: nothing to find, nothing to remove.
  EXPECT_THAT(b->caInstalled("not in the store"), IsOkAnd(false));
  EXPECT_TRUE(b->removeCA("not in the store"));

  auto r = b->installCA("not a certificate", "");
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError(base::windowsErrorText(static_cast<uint32_t>(CRYPT_E_ASN1_BADTAG))));
}

TEST_F(WindowsLayer, RemovedAuthorityIsGone) {
  SKIP_ON_WINE("the removal of a certificate from the root store");
  ASSERT_TRUE(b->installCA(storeCA, ""));
  ASSERT_TRUE(b->removeCA(storeCA));
  EXPECT_THAT(b->caInstalled(storeCA), IsOkAnd(false));
  EXPECT_EQ(copiesInRoot(storeCA), 0);
}

// The manager over the real calls, from a journal path in the Windows form
// whose folders do not exist yet: every journal write after the first
// replaces a file, and the next start undoes a routing left behind.
TEST_F(WindowsLayer, ManagerJournalsAndRecoversOverTheRealCalls) {
  ASSERT_FALSE(had.at(1)) << "the test authority is in the root store already: a Wine prefix that ran these "
                             "tests before keeps it";
  ASSERT_TRUE(b->restore(kDirectWithServer));
  TempDir tmp;
  const std::string journal = base::joinPath(tmp.path(), "cfg/pelwin/system.json");
  ASSERT_NE(journal.find("\\cfg\\pelwin\\system.json"), std::string::npos) << journal;
  const std::string routedJournal =
      "{\n  \"proxy\": {\n    \"bypass\": \"\",\n    \"flags\": \"1\",\n    \"pac\": \"\",\n"
      "    \"server\": \"corp.example:3128\"\n  },\n  \"addr\": \"127.0.0.1:8080\",\n  \"caInstalled\": true\n}";
  const std::string installedJournal = "{\n  \"caInstalled\": true\n}";

  {
    auto m = newManager(newWinBackend(api), "127.0.0.1:8080", managerCA, "", journal);
    ASSERT_OK(m);
    auto r = (*m)->Enable();
    ASSERT_OK(r);
    EXPECT_EQ(base::readFile(journal).value_or("<missing>"), routedJournal);
    EXPECT_FALSE(base::fileExists(journal + ".tmp"));
    EXPECT_EQ(copiesInRoot(managerCA), 1);
    EXPECT_EQ(regDword(L"ProxyEnable"), 1u);
    EXPECT_EQ(regString(L"ProxyServer"), "127.0.0.1:8080");
  }  // gone without restoring, as a crash would leave it

  auto next = newManager(newWinBackend(api), "127.0.0.1:8080", managerCA, "", journal);
  ASSERT_OK(next);
  ASSERT_TRUE((*next)->Routed());
  auto msg = (*next)->Recover();
  ASSERT_OK(msg);
  EXPECT_EQ(*msg, "Restored the system proxy setting left over from the last run.");
  EXPECT_THAT(b->snapshot(), IsOkAnd(kDirectWithServer));
  EXPECT_EQ(regDword(L"ProxyEnable"), 0u);
  EXPECT_EQ(base::readFile(journal).value_or("<missing>"), installedJournal);

  // Routed once more, the mark kept from the first run, and shut down with
  // the authority's removal asked for: nothing is left to journal.
  ASSERT_TRUE((*next)->Enable());
  EXPECT_EQ(base::readFile(journal).value_or("<missing>"), routedJournal);
  auto r = (*next)->Shutdown(true);
  ASSERT_OK(r);
  EXPECT_EQ(regDword(L"ProxyEnable"), 0u);
  EXPECT_FALSE(base::fileExists(journal));
  EXPECT_TRUE(std::filesystem::is_empty(base::dirName(journal)));
}

}  // namespace
}  // namespace pelwin::sysproxy
