#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/fs.h"
#include "support/fakewin.h"
#include "support/result.h"
#include "support/tempdir.h"
#include "sysproxy/sysproxy.h"
#include "sysproxy/winbackend.h"

namespace pelwin::sysproxy {
namespace manager_test {

using testing::FakeWin;
using testing::TempDir;

const std::string kCert = std::string("\x30\x82\x01\x0a", 4) + "pelwin root";
const perConnOptions kDirect{.flags = kProxyTypeDirect};
const perConnOptions kRouted{.flags = 3, .server = u"127.0.0.1:8080", .bypass = u"<local>;localhost;127.*;[::1]"};

constexpr std::string_view kRoutedJournal =
    "{\n"
    "  \"proxy\": {\n"
    "    \"bypass\": \"\",\n"
    "    \"flags\": \"1\",\n"
    "    \"pac\": \"\",\n"
    "    \"server\": \"\"\n"
    "  },\n"
    "  \"addr\": \"127.0.0.1:8080\",\n"
    "  \"caInstalled\": true\n"
    "}";
constexpr std::string_view kInstalledJournal = "{\n  \"caInstalled\": true\n}";

std::string slurp(const std::string& p) { return base::readFile(p).value_or("<missing>"); }

void put(const std::string& p, std::string_view data) {
  ASSERT_TRUE(base::mkdirAll(base::dirName(p), 0700));
  ASSERT_TRUE(base::writeFile(p, data, 0600));
}

class ManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<Manager> make(std::string addr = "127.0.0.1:8080") {
    auto m = newManager(newWinBackend(win), addr, kCert, "/cfg/pelwin/pelwin-ca.pem", journal);
    EXPECT_OK(m);
    return m ? std::move(*m) : nullptr;
  }
  int count(const std::string& call) const { return static_cast<int>(std::ranges::count(win->log, call)); }

  TempDir tmp;
  std::string journal = tmp / "cfg/pelwin/system.json";
  std::shared_ptr<FakeWin> win = std::make_shared<FakeWin>();
};

TEST_F(ManagerTest, JournalIsOnDiskBeforeTheSystemIsRoutedAndGoesWithTheRouting) {
  std::string seenAtSet;
  win->hook = [&](const std::string& call) -> std::optional<std::string> {
    if (call == "set" && seenAtSet.empty()) seenAtSet = slurp(journal);
    return std::nullopt;
  };
  auto m = make();
  ASSERT_TRUE(m->Supported());
  EXPECT_FALSE(m->Routed());

  ASSERT_TRUE(m->Enable());
  EXPECT_EQ(seenAtSet, kRoutedJournal);
  EXPECT_EQ(slurp(journal), kRoutedJournal);
  EXPECT_EQ(testing::modeOf(journal), 0600);
  EXPECT_EQ(testing::modeOf(tmp / "cfg/pelwin"), 0700);
  EXPECT_FALSE(base::fileExists(journal + ".tmp"));
  EXPECT_EQ(win->options, kRouted);
  EXPECT_EQ(win->root, std::vector<std::string>{kCert});
  EXPECT_EQ(win->calls(), (std::vector<std::string>{"create", "add", "query", "set", "settingsChanged", "refresh"}));
  EXPECT_EQ(win->openStores, 0);
  EXPECT_TRUE(m->Routed());

  // The old setting comes back exactly: null strings stay null.
  ASSERT_TRUE(m->Disable());
  EXPECT_EQ(win->options, kDirect);
  EXPECT_FALSE(m->Routed());
  EXPECT_EQ(slurp(journal), kInstalledJournal);
  ASSERT_TRUE(m->Disable());  // nothing left to do
  EXPECT_EQ(count("set"), 2);

  ASSERT_TRUE(m->Shutdown(true));
  EXPECT_TRUE(win->root.empty());
  EXPECT_FALSE(base::fileExists(journal));
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "cfg/pelwin"));
}

TEST_F(ManagerTest, JournalBytesFollowTheListenerAndEscapeMarkup) {
  struct Case {
    std::string listen;
    perConnOptions before;
    std::u16string server;
    std::string journal;
  };
  std::vector<Case> cases = {
      {":8080", kDirect, u"127.0.0.1:8080", "\"addr\": \"127.0.0.1:8080\""},
      {"0.0.0.0:8081", kDirect, u"127.0.0.1:8081", "\"addr\": \"127.0.0.1:8081\""},
      {"[::]:8082", kDirect, u"127.0.0.1:8082", "\"addr\": \"127.0.0.1:8082\""},
      // An IPv6 host is bracketed in the journal but not in the setting.
      {"[::1]:8083", kDirect, u"::1:8083", "\"addr\": \"[::1]:8083\""},
      {"127.0.0.1:8080",
       {.flags = 7, .server = u"a<b>&c:1", .autoConfigURL = u"http://p\u00e9/\"x\".pac"},
       u"127.0.0.1:8080",
       "{\n  \"proxy\": {\n    \"bypass\": \"\",\n    \"flags\": \"7\",\n    \"pac\": "
       "\"http://p\u00e9/\\\"x\\\".pac\",\n"
       "    \"server\": \"a\\u003cb\\u003e\\u0026c:1\"\n  },"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    std::filesystem::remove_all(tmp / "cfg");
    win = std::make_shared<FakeWin>();
    win->root = {kCert};  // the user's own: no mark
    win->options = c.before;
    auto m = make(c.listen);
    ASSERT_TRUE(m->Enable());
    EXPECT_EQ(win->options.server, c.server);
    std::string doc = slurp(journal);
    EXPECT_NE(doc.find(c.journal), std::string::npos) << doc;
    EXPECT_TRUE(doc.ends_with("\"caInstalled\": false\n}")) << doc;
    ASSERT_TRUE(m->Disable());
    EXPECT_EQ(win->options, c.before);
    EXPECT_FALSE(base::fileExists(journal));
  }
}

TEST_F(ManagerTest, FailedRouteIsRolledBack) {
  for (bool userCA : {false, true}) {
    SCOPED_TRACE(userCA ? "authority already trusted" : "authority installed now");
    std::filesystem::remove_all(tmp / "cfg");
    win = std::make_shared<FakeWin>();
    if (userCA) win->root = {kCert};
    bool failedOnce = false;
    win->hook = [&](const std::string& call) -> std::optional<std::string> {
      if (call != "set" || failedOnce) return std::nullopt;
      failedOnce = true;
      return "The parameter is incorrect.";
    };
    auto m = make();
    auto r = m->Enable();
    ASSERT_FALSE(r);
    EXPECT_THAT(r, HasError("set the proxy: InternetSetOption: The parameter is incorrect."));
    EXPECT_EQ(win->sets, std::vector<perConnOptions>{kDirect});  // the snapshot put back
    EXPECT_EQ(win->options, kDirect);
    EXPECT_FALSE(m->Routed());
    // The authority stays, marked only when this run installed it.
    EXPECT_EQ(win->root, std::vector<std::string>{kCert});
    EXPECT_EQ(slurp(journal), userCA ? "<missing>" : std::string(kInstalledJournal));
  }
}

TEST_F(ManagerTest, EnableTwiceTakesOneSnapshot) {
  auto m = make();
  ASSERT_TRUE(m->Enable());
  win->options.server = u"changed:1";  // whatever happens meanwhile
  ASSERT_TRUE(m->Enable());
  EXPECT_EQ(count("query"), 1);
  EXPECT_EQ(count("set"), 1);
  EXPECT_EQ(count("add"), 1);
  EXPECT_EQ(slurp(journal), kRoutedJournal);
  ASSERT_TRUE(m->Disable());
  EXPECT_EQ(win->options, kDirect);
}

TEST_F(ManagerTest, EnableFailuresSayWhichStep) {
  struct Case {
    const char* name;
    std::string failCall;
    bool userCA;
    std::string want;
    std::string journalAfter;
  };
  std::vector<Case> cases = {
      {"open", "open", false, "check the certificate store: open the Root store: Access is denied.", "<missing>"},
      {"create", "create", false, "install the CA certificate: Access is denied.", "<missing>"},
      {"add", "add", false, "install the CA certificate: Access is denied.", "<missing>"},
      {"query", "query", false, "read the proxy setting: InternetQueryOption: Access is denied.",
       std::string(kInstalledJournal)},
      {"query, user's CA", "query", true, "read the proxy setting: InternetQueryOption: Access is denied.",
       "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp / "cfg");
    win = std::make_shared<FakeWin>();
    if (c.userCA) win->root = {kCert};
    win->failing[c.failCall] = "Access is denied.";
    auto m = make();
    auto r = m->Enable();
    ASSERT_FALSE(r);
    EXPECT_THAT(r, HasError(c.want));
    EXPECT_EQ(count("set"), 0);
    EXPECT_FALSE(m->Routed());
    EXPECT_EQ(slurp(journal), c.journalAfter);
    EXPECT_EQ(win->openStores, 0);
  }
}

TEST_F(ManagerTest, JournalThatCannotBeSavedStopsTheChange) {
  win->root = {kCert};
  auto m = newManager(newWinBackend(win), "127.0.0.1:8080", kCert, "", tmp / "cfg/blocker/system.json").value();
  put(tmp / "cfg/blocker", "");  // a file where the journal's folder goes
  auto r = m->Enable();
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("sysproxy: journal dir: mkdir " + (tmp / "cfg/blocker") + ": not a directory"));
  EXPECT_FALSE(m->Routed());
  EXPECT_EQ(count("set"), 0);
  EXPECT_EQ(win->options, kDirect);
}

TEST_F(ManagerTest, SaveFailuresReadAsTheJournalsOwn) {
  auto m = make();
  win->root = {kCert};
  ASSERT_TRUE(m->Enable());
  // Something else stands where the temporary file goes.
  std::filesystem::create_directories(journal + ".tmp");
  auto r = m->RemoveCA();  // rewrites the journal: still routed
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("sysproxy: write journal: open " + journal + ".tmp: is a directory"));
  std::filesystem::remove_all(journal + ".tmp");

  // A folder in the journal's place takes neither a rename nor a removal.
  std::filesystem::remove(journal);
  std::filesystem::create_directories(journal + "/x");
  win->root = {kCert};
  ASSERT_TRUE(m->Enable());  // routed already: nothing to write
  r = m->Disable();
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("sysproxy: clear journal: remove " + journal + ": directory not empty"));
  EXPECT_FALSE(m->Routed());
  EXPECT_EQ(win->options, kDirect);

  win->root.clear();
  r = m->Enable();
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("sysproxy: write journal: rename " + journal + ".tmp " + journal + ": is a directory"));
}

TEST_F(ManagerTest, RecoverUndoesOnlyWhatStillPointsAtTheRecordedListener) {
  const std::string routedJournal =
      R"({"proxy": {"flags": "1", "server": "", "bypass": "", "pac": "corp.pac"}, "addr": "127.0.0.1:8080"})";
  const perConnOptions restored{.flags = 1, .autoConfigURL = u"corp.pac"};
  struct Case {
    const char* name;
    std::string journalDoc;
    perConnOptions system;
    std::string listen;
    bool restores;
  };
  std::vector<Case> cases = {
      {"still routed", routedJournal, kRouted, "127.0.0.1:8080", true},
      {"routed at another port now", routedJournal, {.flags = 3, .server = u"127.0.0.1:9090"}, "127.0.0.1:8080", false},
      {"user's own proxy since", routedJournal, {.flags = 3, .server = u"proxy.corp:3128"}, "127.0.0.1:8080", false},
      {"proxy switched off since", routedJournal, {.flags = 1, .server = u"127.0.0.1:8080"}, "127.0.0.1:8080", false},
      {"host compared without case",
       R"({"PROXY": {"flags": "1", "pac": "corp.pac"}, "Addr": "LocalHost:8080", "caInstalled": true})",
       {.flags = 2, .server = u"localhost:8080"},
       "127.0.0.1:8080",
       true},
      {"unreadable address: the listener's own",
       R"({"proxy": {"flags": "1", "pac": "corp.pac"}, "addr": "garbage"})",
       {.flags = 3, .server = u"127.0.0.1:9999"},
       "127.0.0.1:9999",
       true},
      {"unreadable flags restore a direct connection",
       R"({"proxy": {"flags": "x1", "pac": "corp.pac"}, "addr": "127.0.0.1:8080"})", kRouted, "127.0.0.1:8080", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win = std::make_shared<FakeWin>();
    win->options = c.system;
    put(journal, c.journalDoc);
    auto m = make(c.listen);
    ASSERT_TRUE(m->Routed());
    auto msg = m->Recover();
    ASSERT_OK(msg);
    EXPECT_EQ(*msg, c.restores ? "Restored the system proxy setting left over from the last run." : "");
    EXPECT_EQ(win->options, c.restores ? restored : c.system);
    EXPECT_EQ(count("set"), c.restores ? 1 : 0);
    EXPECT_FALSE(m->Routed());
    bool marked = c.journalDoc.find("caInstalled") != std::string::npos;
    EXPECT_EQ(slurp(journal), marked ? std::string(kInstalledJournal) : "<missing>");
  }
}

TEST_F(ManagerTest, RecoverKeepsTheEntryWhenItCannotFinish) {
  const std::string doc = R"({"proxy": {"flags": "1"}, "addr": "127.0.0.1:8080"})";
  struct Case {
    std::string failCall;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"query", "sysproxy: check the proxy setting: InternetQueryOption: The RPC server is unavailable."},
           {"set", "sysproxy: restore the proxy setting: InternetSetOption: The RPC server is unavailable."},
       }) {
    SCOPED_TRACE(c.failCall);
    win = std::make_shared<FakeWin>();
    win->options = kRouted;
    win->failing[c.failCall] = "The RPC server is unavailable.";
    put(journal, doc);
    auto m = make();
    auto msg = m->Recover();
    ASSERT_FALSE(msg);
    EXPECT_THAT(msg, HasError(c.want));
    EXPECT_TRUE(m->Routed());
    EXPECT_EQ(slurp(journal), doc);
  }
  // Nothing recorded: nothing asked of the system.
  std::filesystem::remove(journal);
  win = std::make_shared<FakeWin>();
  EXPECT_THAT(make()->Recover(), IsOkAnd(""));
  EXPECT_TRUE(win->log.empty());
}

TEST_F(ManagerTest, ShutdownRemovesTheAuthorityOnlyWhenAskedAndInstalledHere) {
  struct Case {
    const char* name;
    bool userCA;
    bool ask;
    bool remains;
  };
  for (const Case& c : std::vector<Case>{
           {"installed here, asked", false, true, false},
           {"installed here, not asked", false, false, true},
           {"the user's, asked", true, true, true},
       }) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp / "cfg");
    win = std::make_shared<FakeWin>();
    if (c.userCA) win->root = {kCert};
    auto m = make();
    ASSERT_TRUE(m->Enable());
    ASSERT_TRUE(m->Shutdown(c.ask));
    EXPECT_EQ(win->options, kDirect);
    EXPECT_EQ(win->root.size(), c.remains ? 1u : 0u);
    EXPECT_EQ(slurp(journal), c.remains && !c.userCA ? std::string(kInstalledJournal) : "<missing>");
  }
}

TEST_F(ManagerTest, ShutdownJoinsTheFailuresOfBothSteps) {
  auto m = make();
  ASSERT_TRUE(m->Enable());
  win->failing["set"] = "Access is denied.";
  win->failing["delete"] = "The user cancelled.";
  auto r = m->Shutdown(true);
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("restore the proxy setting: InternetSetOption: Access is denied.\n"
            "remove the CA certificate: The user cancelled."));
  EXPECT_TRUE(m->Routed());
  EXPECT_EQ(slurp(journal), kRoutedJournal);

  win->failing.erase("delete");
  r = m->Shutdown(true);
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("restore the proxy setting: InternetSetOption: Access is denied."));
  EXPECT_TRUE(win->root.empty());

  win->failing.clear();
  ASSERT_TRUE(m->Shutdown(true));
  EXPECT_FALSE(base::fileExists(journal));
}

TEST_F(ManagerTest, RemoveCATakesAnyCopyAndClearsTheMark) {
  auto m = make();
  // Not in the store: nothing to delete, no error.
  ASSERT_TRUE(m->RemoveCA());
  EXPECT_EQ(count("delete"), 0);

  win->root = {"other", kCert, "third"};  // put there by the user
  ASSERT_TRUE(m->RemoveCA());
  EXPECT_EQ(win->root, (std::vector<std::string>{"other", "third"}));

  ASSERT_TRUE(m->Enable());
  win->failing["delete"] = "Access is denied.";
  auto r = m->RemoveCA();
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("remove the CA certificate: Access is denied."));
  EXPECT_EQ(slurp(journal), kRoutedJournal);  // still marked
  win->failing.clear();
  ASSERT_TRUE(m->RemoveCA());
  EXPECT_EQ(slurp(journal), std::string(kRoutedJournal).replace(kRoutedJournal.size() - 6, 4, "false"));
  EXPECT_TRUE(m->Routed());
}

TEST_F(ManagerTest, WithoutABackendOnlyTheJournalIsRead) {
  put(journal, kRoutedJournal);
  auto m = newManager(nullptr, "127.0.0.1:8080", kCert, "", journal).value();
  EXPECT_FALSE(m->Supported());
  EXPECT_TRUE(m->Routed());
  for (auto r : {m->Enable(), m->RemoveCA()}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kUnsupported));
    EXPECT_THAT(
        r,
        HasError("setting up this system automatically is not supported here; see pelwin export-ca for manual steps"));
  }
  EXPECT_THAT(m->Recover(), IsOkAnd(""));
  EXPECT_TRUE(m->Disable());
  EXPECT_TRUE(m->Shutdown(false));
  // The mark asks for a removal that only a back-end could do.
  auto r = m->Shutdown(true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kUnsupported));
  EXPECT_TRUE(m->Routed());
  EXPECT_EQ(slurp(journal), kRoutedJournal);
}

TEST_F(ManagerTest, WithoutAJournalPathNothingIsWritten) {
  auto m = newManager(newWinBackend(win), "127.0.0.1:8080", kCert, "", "").value();
  ASSERT_TRUE(m->Enable());
  EXPECT_EQ(win->options, kRouted);
  EXPECT_TRUE(m->Routed());
  ASSERT_TRUE(m->Shutdown(true));
  EXPECT_EQ(win->options, kDirect);
  EXPECT_TRUE(win->root.empty());
  EXPECT_TRUE(tmp.empty());
}

TEST_F(ManagerTest, ConstructionFailures) {
  struct Case {
    std::string listen;
    std::optional<std::string> doc;  // none: a folder in the journal's place
    std::string want;
  };
  std::vector<Case> cases = {
      {"8080", "", "sysproxy: listener address \"8080\": address 8080: missing port in address"},
      {"127.0.0.1:8080", "{", "sysproxy: journal " + journal + ": unexpected end of JSON input"},
      {"127.0.0.1:8080", "", "sysproxy: journal " + journal + ": unexpected end of JSON input"},
      {"127.0.0.1:8080", "{} x", "sysproxy: journal " + journal + ": invalid character 'x' after top-level value"},
      {"127.0.0.1:8080", "[]",
       "sysproxy: journal " + journal + ": json: expected an object, found an array"},
      {"127.0.0.1:8080", R"({"caInstalled": "yes"})",
       "sysproxy: journal " + journal + ": json: caInstalled: expected a boolean, found a string"},
      {"127.0.0.1:8080", R"({"proxy": {"flags": 1}})",
       "sysproxy: journal " + journal + ": json: proxy.flags: expected a string, found a number"},
      {"127.0.0.1:8080", R"({"proxy": "on"})",
       "sysproxy: journal " + journal + ": json: proxy: expected an object, found a string"},
      {"127.0.0.1:8080", std::nullopt, "sysproxy: read journal: read " + journal + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc.value_or("(folder)"));
    std::filesystem::remove_all(tmp / "cfg");
    if (c.doc)
      put(journal, *c.doc);
    else
      std::filesystem::create_directories(journal);
    auto m = newManager(newWinBackend(win), c.listen, kCert, "", journal);
    ASSERT_FALSE(m);
    EXPECT_THAT(m, HasError(c.want));
  }
}

TEST_F(ManagerTest, JournalDecodingFollowsTheRecordRules) {
  struct Case {
    std::string doc;
    bool routed;
    std::string server;  // what Disable puts back
  };
  std::vector<Case> cases = {
      {R"({"proxy": null, "caInstalled": true})", false, ""},
      {R"({"proxy": {}})", true, ""},
      {R"({"proxy": {"server": "a:1"}, "proxy": null})", false, ""},
      {R"({"proxy": {"server": "a:1", "flags": "3"}, "proxy": {"server": null}})", true, ""},
      {R"({"proxy": {"server": "a:1", "flags": "3"}, "proxy": {"bypass": "x"}})", true, "a:1"},
      {R"({"unknown": [1, {"deep": true}], "proxy": {"server": "b\u003c:2", "flags": "3"}})", true, "b<:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    win = std::make_shared<FakeWin>();
    put(journal, c.doc);
    auto m = make();
    EXPECT_EQ(m->Routed(), c.routed);
    ASSERT_TRUE(m->Disable());
    if (c.routed) {
      ASSERT_EQ(win->sets.size(), 1u);
      EXPECT_EQ(win->sets[0].server.value_or(u"(null)"),
                c.server.empty() ? u"(null)" : std::u16string(c.server.begin(), c.server.end()));
    }
  }
}

// Adding to the store can wait on a system prompt; a question asked
// meanwhile waits for the answer instead of seeing half a change.
TEST_F(ManagerTest, OperationsWaitForOneAnotherBackEndCallsIncluded) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  win->hook = [&, released](const std::string& call) -> std::optional<std::string> {
    if (call == "add") {
      entered.set_value();
      released.wait();
    }
    return std::nullopt;
  };
  auto m = make();
  std::thread enable([&] { EXPECT_TRUE(m->Enable()); });
  entered.get_future().wait();
  std::atomic<bool> answered{false};
  bool routed = false;
  std::thread ask([&] {
    routed = m->Routed();
    answered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(answered.load());
  release.set_value();
  enable.join();
  ask.join();
  EXPECT_TRUE(routed);
}

// The process that routed the computer dies between two steps; the next
// start finds the journal and sets things right.
TEST_F(ManagerTest, JournalLeftByAKilledProcessIsRecoveredOnTheNextStart) {
  struct Case {
    const char* name;
    std::string stopAt;  // the call the child is killed in
    bool systemChanged;
  };
  for (const Case& c : std::vector<Case>{
           {"killed before the setting changed", "set", false},
           {"killed after the setting changed", "settingsChanged", true},
       }) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp / "cfg");
    win = std::make_shared<FakeWin>();
    win->root = {kCert};
    win->options = {.flags = 1, .bypass = u"*.corp"};
    const perConnOptions before = win->options;

    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      // The system's state outlives the process: report what it is when
      // the child stops, then wait to be killed.
      win->hook = [&](const std::string& call) -> std::optional<std::string> {
        if (call == c.stopAt) {
          std::string state = win->options == kRouted ? "routed" : "unchanged";
          (void)!::write(pipefd[1], state.data(), state.size());
          for (;;) ::pause();
        }
        return std::nullopt;
      };
      auto m = newManager(newWinBackend(win), "127.0.0.1:8080", kCert, "", journal);
      if (m) (void)(*m)->Enable();
      ::_exit(3);  // never reached when the hook fires
    }
    ::close(pipefd[1]);
    char buf[32] = {};
    ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    ::close(pipefd[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::string state(buf, n > 0 ? static_cast<size_t>(n) : 0);
    ASSERT_EQ(state, c.systemChanged ? "routed" : "unchanged");
    if (c.systemChanged) win->options = kRouted;

    // What the dead process left on disk: the entry, complete.
    EXPECT_EQ(slurp(journal),
              "{\n  \"proxy\": {\n    \"bypass\": \"*.corp\",\n    \"flags\": \"1\",\n    \"pac\": \"\",\n"
              "    \"server\": \"\"\n  },\n  \"addr\": \"127.0.0.1:8080\",\n  \"caInstalled\": false\n}");

    auto next = make("127.0.0.1:8080");
    ASSERT_TRUE(next->Routed());
    auto msg = next->Recover();
    ASSERT_OK(msg);
    EXPECT_EQ(*msg, c.systemChanged ? "Restored the system proxy setting left over from the last run." : "");
    EXPECT_EQ(win->options, before);
    EXPECT_FALSE(next->Routed());
    EXPECT_FALSE(base::fileExists(journal));
  }
}

}  // namespace
}  // namespace pelwin::sysproxy
