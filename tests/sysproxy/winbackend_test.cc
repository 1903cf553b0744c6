#include "sysproxy/winbackend.h"

#include <gtest/gtest.h>

#include "support/fakewin.h"
#include "support/result.h"

namespace pelwin::sysproxy {
namespace winbackend_test {

using testing::FakeWin;

class WinBackendTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeWin> win = std::make_shared<FakeWin>();
  std::unique_ptr<backend> b = newWinBackend(win);
};

TEST_F(WinBackendTest, SnapshotHoldsFourTextsAndRestoringEmptyOnesPassesNull) {
  win->options = {.flags = 5, .server = u"", .bypass = std::nullopt, .autoConfigURL = u"http://wpad/x.pac"};
  auto s = b->snapshot();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (Snapshot{{"flags", "5"}, {"server", ""}, {"bypass", ""}, {"pac", "http://wpad/x.pac"}}));

  ASSERT_TRUE(b->restore(*s));
  EXPECT_EQ(win->options, (perConnOptions{.flags = 5, .autoConfigURL = u"http://wpad/x.pac"}));
  EXPECT_EQ(win->calls(), (std::vector<std::string>{"query", "set", "settingsChanged", "refresh"}));
}

TEST_F(WinBackendTest, TextsCrossIntoUTF16AndBack) {
  // A lone surrogate is no text; the platform reads up to the first NUL.
  win->options = {.flags = 1, .server = u"h\u00e9\U0001F600:1", .bypass = std::u16string(u"a\xD800z")};
  auto s = b->snapshot().value();
  EXPECT_EQ(s["server"], "h\u00e9\U0001F600:1");
  EXPECT_EQ(s["bypass"], "a\uFFFDz");
  s["pac"] = std::string("x\0y", 3);
  s["server"] += "\xff";
  ASSERT_TRUE(b->restore(s));
  EXPECT_EQ(win->options.server, u"h\u00e9\U0001F600:1\uFFFD");
  EXPECT_EQ(win->options.bypass, u"a\uFFFDz");
  EXPECT_EQ(win->options.autoConfigURL, u"x");
}

TEST_F(WinBackendTest, RestoreReadsTheFlagsStrictly) {
  struct Case {
    std::optional<std::string> flags;
    uint32_t want;
  };
  for (const Case& c : std::vector<Case>{
           {"3", 3},
           {"0", 0},
           {"4294967295", 4294967295u},
           {"4294967296", kProxyTypeDirect},
           {"+3", kProxyTypeDirect},
           {"-1", kProxyTypeDirect},
           {" 3", kProxyTypeDirect},
           {"", kProxyTypeDirect},
           {std::nullopt, kProxyTypeDirect},
       }) {
    SCOPED_TRACE(c.flags.value_or("(missing)"));
    Snapshot s{{"server", "p:1"}};
    if (c.flags) s["flags"] = *c.flags;
    ASSERT_TRUE(b->restore(s));
    EXPECT_EQ(win->options, (perConnOptions{.flags = c.want, .server = u"p:1"}));
  }
}

TEST_F(WinBackendTest, RouteAndRoutedTo) {
  win->options = {.flags = 9, .server = u"old:1", .bypass = u"x", .autoConfigURL = u"y"};
  ASSERT_TRUE(b->route("127.0.0.1", "8080"));
  EXPECT_EQ(win->options,
            (perConnOptions{.flags = 3, .server = u"127.0.0.1:8080", .bypass = u"<local>;localhost;127.*;[::1]"}));
  struct Case {
    uint32_t flags;
    std::u16string server;
    std::string host, port;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {3, u"127.0.0.1:8080", "127.0.0.1", "8080", true},
           {2, u"LOCALHOST:8080", "localhost", "8080", true},
           {3, u"127.0.0.1:8080", "127.0.0.1", "8081", false},
           {1, u"127.0.0.1:8080", "127.0.0.1", "8080", false},
           {0, u"127.0.0.1:8080", "127.0.0.1", "8080", false},
           {3, u"::1:8080", "::1", "8080", true},
           {3, u"http=127.0.0.1:8080", "127.0.0.1", "8080", false},
       }) {
    SCOPED_TRACE(c.host + ":" + c.port);
    win->options = {.flags = c.flags, .server = c.server};
    EXPECT_THAT(b->routedTo(c.host, c.port), IsOkAnd(c.want));
  }
}

TEST_F(WinBackendTest, FailuresCarryTheCallsPrefixAndNotificationsNeverFail) {
  win->failing = {{"settingsChanged", "x"}, {"refresh", "y"}};
  EXPECT_TRUE(b->route("127.0.0.1", "1"));

  win->failing = {{"query", "Access is denied."}, {"set", "The data area passed to a system call is too small."}};
  EXPECT_THAT(b->snapshot(), HasError("InternetQueryOption: Access is denied."));
  EXPECT_THAT(b->routedTo("h", "1"), HasError("InternetQueryOption: Access is denied."));
  EXPECT_THAT(b->route("h", "1"), HasError("InternetSetOption: The data area passed to a system call is too small."));
  EXPECT_THAT(b->restore({}), HasError("InternetSetOption: The data area passed to a system call is too small."));
  // Each query is tried with the dialog's flags, then the plain ones.
  EXPECT_EQ(win->calls(), (std::vector<std::string>{"set", "settingsChanged", "refresh", "query", "query", "query",
                                                    "query", "set", "set"}));
}

// The plain flags lose auto-detection once the system found no script; a
// snapshot of them would switch it off for good when restored.
TEST_F(WinBackendTest, FlagsAreReadAsTheDialogShowsThem) {
  struct Case {
    const char* name;
    bool knowsFlagsUI;
    std::string want;
    std::vector<uint32_t> queries;
  };
  for (const Case& c : std::vector<Case>{
           {"Windows 7 and later", true, "9", {kPerConnFlagsUI}},
           {"older systems", false, "1", {kPerConnFlagsUI, kPerConnFlags}},
       }) {
    SCOPED_TRACE(c.name);
    win = std::make_shared<FakeWin>();
    b = newWinBackend(win);
    win->options = {.flags = kProxyTypeDirect};
    win->flagsUI = kProxyTypeDirect | 8;  // and auto-detect
    win->knowsFlagsUI = c.knowsFlagsUI;
    auto s = b->snapshot();
    ASSERT_OK(s);
    EXPECT_EQ(s->at("flags"), c.want);
    EXPECT_EQ(win->flagQueries, c.queries);
    ASSERT_TRUE(b->route("127.0.0.1", "8080"));
    ASSERT_TRUE(b->restore(*s));
    EXPECT_EQ(win->options.flags, std::stoul(c.want));
  }
}

TEST_F(WinBackendTest, RootStoreOperations) {
  const std::string ca = "ca-der";
  win->root = {"a", "ca-der-longer", "b"};
  EXPECT_THAT(b->caInstalled(ca), IsOkAnd(false));
  ASSERT_TRUE(b->removeCA(ca));  // absent: nothing deleted
  EXPECT_EQ(win->calls(), std::vector<std::string>{});

  ASSERT_TRUE(b->installCA(ca, "/unused.pem"));
  EXPECT_THAT(b->caInstalled(ca), IsOkAnd(true));
  // Already there: replaced, still one copy.
  ASSERT_TRUE(b->installCA(ca, "/unused.pem"));
  EXPECT_EQ(win->root, (std::vector<std::string>{"a", "ca-der-longer", "b", ca}));

  ASSERT_TRUE(b->removeCA(ca));
  EXPECT_EQ(win->root, (std::vector<std::string>{"a", "ca-der-longer", "b"}));
  EXPECT_EQ(win->calls(), (std::vector<std::string>{"create", "add", "create", "add", "delete"}));
  EXPECT_EQ(win->openStores, 0);

  // The store is closed whatever the operation's outcome.
  win->root.push_back(ca);
  struct Case {
    std::string fail;
    std::function<base::Result<void>()> op;
    std::string want;
  };
  std::vector<Case> cases = {
      {"open", [&] { return b->installCA(ca, ""); }, "open the Root store: Access is denied."},
      {"create", [&] { return b->installCA(ca, ""); }, "Access is denied."},
      {"add", [&] { return b->installCA(ca, ""); }, "Access is denied."},
      {"delete", [&] { return b->removeCA(ca); }, "Access is denied."},
      {"open", [&] { return b->removeCA(ca); }, "open the Root store: Access is denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    win->failing = {{c.fail, "Access is denied."}};
    auto r = c.op();
    ASSERT_FALSE(r);
    EXPECT_THAT(r, HasError(c.want));
    EXPECT_EQ(win->openStores, 0);
  }
  win->failing = {{"open", "Access is denied."}};
  EXPECT_THAT(b->caInstalled(ca), HasError("open the Root store: Access is denied."));
  // A walk that fails finds nothing.
  win->failing = {{"enum", "gone"}};
  EXPECT_THAT(b->caInstalled(ca), IsOkAnd(false));
}

}  // namespace
}  // namespace pelwin::sysproxy
