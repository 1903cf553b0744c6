// export-ca and restore-system: through the built executable for what this
// machine can do, and in process over the system stand-in for the rest.
#include "main/system.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/fs.h"
#include "source/proxy/ca.h"
#include "support/fakewin.h"
#include "support/process.h"
#include "support/result.h"
#include "support/tempdir.h"
#include "sysproxy/winbackend.h"

namespace pelwin {
namespace system_test {

using testing::pelwinBin;
using testing::TempDir;

constexpr std::string_view kOptions =
    "Usage of restore-system:\n"
    "  -ca\n"
    "    \talso remove the Pelwin CA from the trust store\n";
std::string derOf(X509* cert) {
  unsigned char* buf = nullptr;
  int n = i2d_X509(cert, &buf);
  std::string der(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_free(buf);
  return der;
}

constexpr std::string_view kNothing = "The system proxy setting had nothing of Pelwin's to restore.\n";

class SystemCommands : public ::testing::Test {
 protected:
  testing::RunResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{pelwinBin()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run(argv, {{"XDG_CONFIG_HOME", cfg.path()}});
  }
  // Runs in `dir`, for the default target ".".
  testing::RunResult runIn(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir, pelwinBin()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run(argv, {{"XDG_CONFIG_HOME", cfg.path()}});
  }
  std::string read(const std::string& p) { return base::readFile(p).value_or("<missing>"); }

  TempDir cfg;
  TempDir work;
};

TEST_F(SystemCommands, ExportCAWritesTheCertificateTwiceWithInstructions) {
  struct Case {
    std::vector<std::string> args;
    std::string folder;  // where the files go
    std::string shown;   // how their paths are printed
  };
  std::vector<Case> cases = {
      {{"export-ca", work / "out/nested"}, work / "out/nested", work / "out/nested/"},
      {{"export-ca"}, work.path(), ""},
      {{"export-ca", "a", "b"}, work.path(), ""},  // more than one: the current folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    std::filesystem::remove_all(cfg / "pelwin");
    auto r = runIn(work.path(), c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The authority was made first, in the configuration folder.
    std::string pem = read(cfg / "pelwin/pelwin-ca.pem");
    ASSERT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\n")) << pem;
    EXPECT_EQ(testing::modeOf(cfg / "pelwin"), 0700);
    EXPECT_EQ(testing::modeOf(cfg / "pelwin/pelwin-ca.key"), 0600);
    EXPECT_EQ(testing::modeOf(cfg / "pelwin/pelwin-ca.pem"), 0644);
    EXPECT_EQ(read(c.folder + "/pelwin-ca.pem"), pem);
    EXPECT_EQ(read(c.folder + "/pelwin-ca.cer"), pem);
    EXPECT_EQ(testing::modeOf(c.folder + "/pelwin-ca.pem"), 0644);
    EXPECT_EQ(testing::modeOf(c.folder + "/pelwin-ca.cer"), 0644);
    if (c.folder != work.path()) {
      EXPECT_EQ(testing::modeOf(c.folder), 0700);
    }

    std::string head =
        "CA certificate:     " + c.shown + "pelwin-ca.pem\nCA certificate (.cer): " + c.shown + "pelwin-ca.cer\n\n";
    ASSERT_TRUE(r.out.starts_with(head)) << r.out;
    std::string text = r.out.substr(head.size());
    // The computer button is hidden here, and the text does not name it.
    EXPECT_EQ(text, proxy::InstallText(false) + "\n");
  }
  // Run again, the same authority is exported.
  std::string pem = read(cfg / "pelwin/pelwin-ca.pem");
  ASSERT_EQ(runIn(work.path(), {"export-ca"}).status, 0);
  EXPECT_EQ(read(work / "pelwin-ca.cer"), pem);
}

TEST_F(SystemCommands, ExportCAFailures) {
  std::ofstream(work / "file") << "x";
  auto r = run({"export-ca", work / "file"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "export: pelwin: create export dir: mkdir " + (work / "file") + ": not a directory\n");
  EXPECT_EQ(r.out, "");

  std::filesystem::create_directories(cfg / "pelwin");
  std::ofstream(cfg / "pelwin/pelwin-ca.pem") << "not pem";
  std::ofstream(cfg / "pelwin/pelwin-ca.key") << "not pem";
  r = run({"export-ca", work / "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ca: pelwin: existing CA in " + (cfg / "pelwin") +
                       " is invalid (delete the directory to regenerate): cert is not PEM\n");
  EXPECT_FALSE(std::filesystem::exists(work / "out"));
}

TEST_F(SystemCommands, RestoreSystemOnLinux) {
  // No back-end here, but the journal is read first.
  auto r = run({"restore-system"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "restore-system: setting up this system automatically is not supported here; see pelwin export-ca for "
            "manual steps\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::filesystem::exists(cfg / "pelwin/pelwin-ca.pem"));  // made as export-ca would

  std::ofstream(cfg / "pelwin/system.json") << "{\"proxy\": {\"flags\": 1}";
  r = run({"restore-system", "-ca"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "restore-system: sysproxy: journal " + (cfg / "pelwin/system.json") + ": unexpected end of JSON input\n");
  std::ofstream(cfg / "pelwin/system.json") << "{\"proxy\": {\"flags\": 1}}";
  r = run({"restore-system"});
  EXPECT_EQ(r.err, "restore-system: sysproxy: journal " + (cfg / "pelwin/system.json") +
                       ": json: proxy.flags: expected a string, found a number\n");
}

// A journal that is no file, or far larger than a journal is, is refused
// at once, as a damaged one is.
TEST_F(SystemCommands, JournalsThatAreNoFileAreRefused) {
  const std::string journal = cfg / "pelwin/system.json";
  std::filesystem::create_directories(cfg / "pelwin");
  struct Case {
    std::function<void()> make;
    std::string cause;
  };
  const Case cases[] = {
      {[&] { std::filesystem::create_symlink("/dev/zero", journal); }, "not a regular file"},
      {[&] { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); }, "not a regular file"},
      {[&] {
         std::ofstream(journal) << "{}";
         std::filesystem::resize_file(journal, 5 << 20);
       },
       "file too large"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(journal);
    c.make();
    auto r = testing::run(testing::bounded({pelwinBin(), "restore-system"}), {{"XDG_CONFIG_HOME", cfg.path()}});
    EXPECT_EQ(r.status, 1) << c.cause;
    EXPECT_EQ(r.err, "restore-system: sysproxy: read journal: read " + journal + ": " + c.cause + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(SystemCommands, RestoreSystemOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"-x"}, 2, "flag provided but not defined: -x\n" + std::string(kOptions)},
      {{"-ca=yes"}, 2, "invalid boolean value \"yes\" for -ca: parse error\n" + std::string(kOptions)},
      {{"-h"}, 0, std::string(kOptions)},
      {{"-help", "-ca"}, 0, std::string(kOptions)},
      {{"--ca=false", "-x"}, 2, "flag provided but not defined: -x\n" + std::string(kOptions)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args{"restore-system"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // Nothing is read or made before the options are understood.
    EXPECT_TRUE(cfg.empty());
  }
}

// The same command over the system stand-in, as it runs where there is a
// back-end.
class RestoreSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(cfg / "pelwin");
    // The command's own authority, so that the stand-in's store can hold it.
    der = derOf(proxy::LoadCA(cfg / "pelwin").value().Cert());
  }

  struct Outcome {
    int status;
    std::string out, err;
  };
  Outcome restore(std::vector<std::string> args) {
    testing::ScopedEnv env("XDG_CONFIG_HOME", cfg.path());
    cli::ManagerMaker make = [&](std::string_view addr, std::string got, std::string pem, std::string journal) {
      EXPECT_EQ(addr, "127.0.0.1:0");
      EXPECT_EQ(pem, cfg / "pelwin/pelwin-ca.pem");
      EXPECT_EQ(journal, cfg / "pelwin/system.json");
      EXPECT_EQ(got, der);
      return sysproxy::newManager(sysproxy::newWinBackend(win), addr, got, pem, journal);
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = cli::restoreSystem(args, make);
    std::string out = ::testing::internal::GetCapturedStdout();
    return {status, out, ::testing::internal::GetCapturedStderr()};
  }

  TempDir cfg;
  std::string der;
  std::shared_ptr<testing::FakeWin> win = std::make_shared<testing::FakeWin>();
  std::string journal = cfg / "pelwin/system.json";
};

TEST_F(RestoreSystem, RestoresWhatTheJournalRecordsAndRemovesTheAuthorityOnRequest) {
  // Routed at 127.0.0.1:8080 by a run that then died.
  std::ofstream(journal)
      << R"({"proxy": {"flags": "1", "server": "", "bypass": "", "pac": ""}, "addr": "127.0.0.1:8080", "caInstalled": true})";
  win->options = {.flags = 3, .server = u"127.0.0.1:8080", .bypass = u"<local>;localhost;127.*;[::1]"};
  win->root = {der};
  auto r = restore({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Restored the system proxy setting left over from the last run.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(win->options, (sysproxy::perConnOptions{.flags = 1}));
  EXPECT_EQ(win->root.size(), 1u);  // kept without -ca, and still marked
  EXPECT_THAT(base::readFile(journal), IsOkAnd("{\n  \"caInstalled\": true\n}"));

  r = restore({"--ca", "ignored"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kNothing) + "The Pelwin CA is no longer in the trust store.\n");
  EXPECT_TRUE(win->root.empty());
  EXPECT_FALSE(std::filesystem::exists(journal));

  // Not in the store: the same sentence.
  r = restore({"-ca"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kNothing) + "The Pelwin CA is no longer in the trust store.\n");
}

TEST_F(RestoreSystem, StopsAtTheFirstFailure) {
  std::ofstream(journal) << R"({"proxy": {"flags": "1"}, "addr": "127.0.0.1:8080"})";
  win->options = {.flags = 3, .server = u"127.0.0.1:8080"};
  win->root = {der};
  win->failing["set"] = "Access is denied.";
  auto r = restore({"-ca"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "restore-system: sysproxy: restore the proxy setting: InternetSetOption: Access is denied.\n");
  EXPECT_EQ(win->root.size(), 1u);  // the authority stays while the setting is not restored

  // The user pointed the system elsewhere meanwhile: nothing changes, the
  // entry goes.
  win->failing = {{"delete", "The user cancelled."}};
  win->options = {.flags = 3, .server = u"proxy.corp:3128"};
  r = restore({"-ca"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kNothing);
  EXPECT_EQ(r.err, "restore-system: remove the CA certificate: The user cancelled.\n");
  EXPECT_EQ(win->calls(), (std::vector<std::string>{"query", "set", "query", "delete"}));
  EXPECT_FALSE(std::filesystem::exists(journal));
}

TEST_F(RestoreSystem, DesktopManagerWarnsAndGoesWithout) {
  testing::ScopedEnv env("XDG_CONFIG_HOME", cfg.path());
  auto ca = proxy::LoadCA(cfg / "pelwin").value();
  auto m = cli::systemManager("127.0.0.1:8080", ca);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->Supported());  // no back-end on this system

  std::ofstream(journal) << "nope";
  ::testing::internal::CaptureStderr();
  m = cli::systemManager("127.0.0.1:8080", ca);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "system: sysproxy: journal " + journal + ": invalid character 'o' in literal null (expecting 'u')\n");
  EXPECT_EQ(m, nullptr);
}

}  // namespace
}  // namespace pelwin
