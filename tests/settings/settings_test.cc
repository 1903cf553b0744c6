// The settings file as users and the program meet it: the exact bytes
// written, the modes, what a damaged or hand-edited file gives, and the
// validation sentences the window and the start-up warning show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings/settings.h"
#include "support/result.h"
#include "support/tempdir.h"

namespace pelwin::settings {
namespace settings_test {

using testing::modeOf;
using testing::ScopedEnv;
using testing::TempDir;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// What opening a folder as a file for writing gives.
#ifdef _WIN32
constexpr const char* kFolderOpenError = "permission denied";
#else
constexpr const char* kFolderOpenError = "is a directory";
#endif

constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"slowThresholdMs\": 3000,\n"
    "  \"proxyPort\": 8080,\n"
    "  \"passthrough\": [],\n"
    "  \"theme\": \"system\",\n"
    "  \"redactExports\": true,\n"
    "  \"removeCaOnExit\": false\n"
    "}\n";

TEST(Settings, Defaults) {
  Settings d = Default();
  EXPECT_EQ(d.SlowThresholdMS, 3000);
  EXPECT_EQ(d.ProxyPort, 8080);
  EXPECT_TRUE(d.Passthrough.empty());
  EXPECT_EQ(d.Theme, "system");
  EXPECT_TRUE(d.RedactExports);
  EXPECT_FALSE(d.RemoveCAOnExit);
  EXPECT_EQ(d.SlowThreshold(), std::chrono::seconds(3));
  EXPECT_TRUE(d.Validate());
}

TEST(Settings, SaveWritesTheExactBytesAndLoadReadsThemBack) {
  TempDir dir;
  std::string path = dir / "settings.json";
  ASSERT_TRUE(Save(path, Default()));
  EXPECT_EQ(slurp(path), kDefaultFile);

  Settings s = Default();
  s.SlowThresholdMS = 1500;
  s.ProxyPort = 9090;
  s.Passthrough = {"a&b", "<x>", "l\u2028s", "bank.example"};
  s.Theme = "dark";
  s.RedactExports = false;
  s.RemoveCAOnExit = true;
  ASSERT_TRUE(Save(path, s));
  EXPECT_EQ(slurp(path),
            "{\n"
            "  \"slowThresholdMs\": 1500,\n"
            "  \"proxyPort\": 9090,\n"
            "  \"passthrough\": [\n"
            "    \"a\\u0026b\",\n"
            "    \"\\u003cx\\u003e\",\n"
            "    \"l\\u2028s\",\n"
            "    \"bank.example\"\n"
            "  ],\n"
            "  \"theme\": \"dark\",\n"
            "  \"redactExports\": false,\n"
            "  \"removeCaOnExit\": true\n"
            "}\n");
  auto [back, err] = Load(path);
  EXPECT_TRUE(err);
  EXPECT_EQ(back, s);
  EXPECT_EQ(back.SlowThreshold(), std::chrono::milliseconds(1500));
}

TEST(Settings, SaveCreatesPrivateFolderAndFileAndRewritesInPlace) {
  TempDir dir;
  std::string path = dir / "a/b/settings.json";
  ASSERT_TRUE(Save(path, Default()));
#ifndef _WIN32
  EXPECT_EQ(modeOf(dir / "a"), 0700);
  EXPECT_EQ(modeOf(dir / "a/b"), 0700);
  EXPECT_EQ(modeOf(path), 0600);
#endif

  // A longer file the user loosened is cut to the new content and keeps
  // the permissions it was given.
  put(path, std::string(4096, 'x'));
#ifndef _WIN32
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
#endif
  ASSERT_TRUE(Save(path, Default()));
  EXPECT_EQ(slurp(path), kDefaultFile);
#ifndef _WIN32
  EXPECT_EQ(modeOf(path), 0640);
#endif
}

TEST(Settings, SaveRefusesInvalidSettingsBeforeTouchingTheDisk) {
  TempDir dir;
  Settings s = Default();
  s.ProxyPort = 70000;
  auto r = Save(dir / "pelwin/settings.json", s);
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("proxy port 70000 is outside 1-65535"));
  EXPECT_TRUE(dir.empty());
}

TEST(Settings, SaveReportsFolderAndWriteErrors) {
  TempDir dir;
  put(dir / "file", "");
  auto r = Save(dir / "file/settings.json", Default());
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("mkdir " + (dir / "file") + ": not a directory"));
  std::filesystem::create_directory(dir / "settings.json");
  r = Save(dir / "settings.json", Default());
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("open " + (dir / "settings.json") + ": " + kFolderOpenError));
}

TEST(Settings, ValidateReportsTheFirstFaultInOrder) {
  struct Case {
    void (*edit)(Settings&);
    std::string want;  // empty: valid
  };
  const Case cases[] = {
      {[](Settings& s) { s.SlowThresholdMS = 0; }, "slow threshold must be at least 1 ms"},
      {[](Settings& s) { s.SlowThresholdMS = -5; }, "slow threshold must be at least 1 ms"},
      {[](Settings& s) { s.SlowThresholdMS = 1; }, ""},
      // Only the first check speaks.
      {[](Settings& s) {
         s.SlowThresholdMS = 0;
         s.ProxyPort = 70000;
         s.Theme = "blue";
       },
       "slow threshold must be at least 1 ms"},
      {[](Settings& s) { s.ProxyPort = 0; }, "proxy port 0 is outside 1-65535"},
      {[](Settings& s) { s.ProxyPort = -1; }, "proxy port -1 is outside 1-65535"},
      {[](Settings& s) { s.ProxyPort = 65536; }, "proxy port 65536 is outside 1-65535"},
      {[](Settings& s) { s.ProxyPort = 1; }, ""},
      {[](Settings& s) { s.ProxyPort = 65535; }, ""},
      {[](Settings& s) {
         s.ProxyPort = 0;
         s.Theme = "blue";
       },
       "proxy port 0 is outside 1-65535"},
      {[](Settings& s) { s.Theme = "Dark"; }, "theme \"Dark\" is not system, light or dark"},
      {[](Settings& s) { s.Theme = ""; }, "theme \"\" is not system, light or dark"},
      {[](Settings& s) { s.Theme = "dark\n\x01\"é"; }, "theme \"dark\\n\\x01\\\"é\" is not system, light or dark"},
      {[](Settings& s) { s.Theme = "light"; }, ""},
      {[](Settings& s) {
         s.Theme = "blue";
         s.Passthrough = {"a:1"};
       },
       "theme \"blue\" is not system, light or dark"},
      {[](Settings& s) { s.Passthrough = {"ok.example", "", "host.example:443", "a b"}; },
       "passthrough host \"host.example:443\" must be a bare host name"},
      {[](Settings& s) { s.Passthrough = {"a b"}; }, "passthrough host \"a b\" must be a bare host name"},
      {[](Settings& s) { s.Passthrough = {"a\tb"}; }, "passthrough host \"a\\tb\" must be a bare host name"},
      {[](Settings& s) { s.Passthrough = {"a/b"}; }, "passthrough host \"a/b\" must be a bare host name"},
      {[](Settings& s) { s.Passthrough = {"", "*.bank.example", "a&b", "10.0.0.1"}; }, ""},
  };
  for (const Case& c : cases) {
    Settings s = Default();
    c.edit(s);
    auto r = s.Validate();
    if (c.want.empty()) {
      EXPECT_OK(r);
    } else {
      ASSERT_FALSE(r) << c.want;
      EXPECT_THAT(r, HasError(c.want));
    }
  }
}

TEST(Settings, LoadOfAMissingFileGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  auto [s, err] = Load(dir / "pelwin/settings.json");
  EXPECT_TRUE(err);
  EXPECT_EQ(s, Default());
  EXPECT_TRUE(dir.empty());
}

TEST(Settings, LoadOfABadFileGivesFreshDefaultsAndPathError) {
  struct Case {
    std::string doc;
    std::string want;
  };
  const Case cases[] = {
      // Syntax, including what comes after the value, wins over types.
      {"", "unexpected end of JSON input"},
      {"{\"proxyPort\": \"x\", ", "unexpected end of JSON input"},
      {"{\"theme\": \"dark\",}", "invalid character '}' looking for beginning of object key string"},
      {"{\"theme\": \"dark\"} {}", "invalid character '{' after top-level value"},
      {"{\"theme\": \"dark\"}\nx", "invalid character 'x' after top-level value"},
      {"\xEF\xBB\xBF{\"theme\": \"dark\"}", "invalid character '\xC3\xAF' looking for beginning of value"},
      // Types, with the first fault named.
      {"{\"proxyPort\": \"9090\"}", "json: proxyPort: expected an integer, found a string"},
      {"{\"ProxyPort\": 200.0}", "json: proxyPort: expected an integer, found the number 200.0"},
      {"{\"slowThresholdMs\": 2e3}", "json: slowThresholdMs: expected an integer, found the number 2e3"},
      {"{\"slowThresholdMs\": 9223372036854775808}",
       "json: slowThresholdMs: expected an integer from -9223372036854775808 to 9223372036854775807, found the "
       "number 9223372036854775808"},
      {"{\"theme\": 1, \"proxyPort\": \"x\"}", "json: theme: expected a string, found a number"},
      {"{\"redactExports\": \"yes\"}", "json: redactExports: expected a boolean, found a string"},
      {"{\"removeCaOnExit\": 0}", "json: removeCaOnExit: expected a boolean, found a number"},
      {"{\"passthrough\": \"a.example\"}", "json: passthrough: expected an array, found a string"},
      {"{\"passthrough\": [\"a\", 1]}", "json: passthrough[1]: expected a string, found a number"},
      {"{\"passthrough\": {}}", "json: passthrough: expected an array, found an object"},
      {"[]", "json: expected an object, found an array"},
      {"\"settings\"", "json: expected an object, found a string"},
      // Validation: the whole record goes, not only the faulty field.
      {"{\"proxyPort\": 9090, \"theme\": \"blue\"}", "theme \"blue\" is not system, light or dark"},
      {"{\"proxyPort\": 0, \"theme\": \"dark\"}", "proxy port 0 is outside 1-65535"},
      {"{\"passthrough\": [\"intranet:8443\"]}",
       "passthrough host \"intranet:8443\" must be a bare host name"},
  };
  TempDir dir;
  std::string path = dir / "settings.json";
  for (const Case& c : cases) {
    put(path, c.doc);
    auto [s, err] = Load(path);
    ASSERT_FALSE(err) << c.doc;
    EXPECT_THAT(err, HasError(path + ": " + c.want)) << c.doc;
    EXPECT_EQ(s, Default()) << c.doc;
  }

  // A read error other than absence is passed on as it is.
  std::string folder = dir / "folder";
  std::filesystem::create_directory(folder);
  auto [s, err] = Load(folder);
  ASSERT_FALSE(err);
#ifdef _WIN32
  EXPECT_THAT(err, HasError("open " + folder + ": " + kFolderOpenError));
#else
  EXPECT_THAT(err, HasError("read " + folder + ": is a directory"));
#endif
  EXPECT_EQ(s, Default());
}

TEST(Settings, LoadDecodesOntoTheDefaults) {
  struct Case {
    std::string doc;
    void (*want)(Settings&);  // applied to the defaults
  };
  const Case cases[] = {
      {"{\"theme\": \"dark\"}", [](Settings& s) { s.Theme = "dark"; }},
      {"{}", [](Settings&) {}},
      {" null ", [](Settings&) {}},
      // Keys without regard to case, the last occurrence winning; unknown
      // keys skipped whatever they hold.
      {"{\"THEME\": \"light\", \"ProxyPort\": 1, \"proxyport\": 9090, \"SlowThresholdMS\": 250,"
       " \"removeCAOnExit\": true, \"extra\": {\"deep\": [1, {\"x\": null}], \"n\": 1e999}}",
       [](Settings& s) {
         s.Theme = "light";
         s.ProxyPort = 9090;
         s.SlowThresholdMS = 250;
         s.RemoveCAOnExit = true;
       }},
      // The long s folds onto s, as the decoder's case folding has it.
      {"{\"pa\xC5\xBF\xC5\xBFthrough\": [\"x.example\"]}", [](Settings& s) { s.Passthrough = {"x.example"}; }},
      // null keeps a value, except for the list, which it empties.
      {"{\"slowThresholdMs\": null, \"proxyPort\": null, \"theme\": null, \"redactExports\": null,"
       " \"removeCaOnExit\": null}",
       [](Settings&) {}},
      {"{\"passthrough\": [\"a\", \"b\"], \"passthrough\": null}", [](Settings&) {}},
      {"{\"passthrough\": [\"a\", \"b\"], \"Passthrough\": [\"c\"]}", [](Settings& s) { s.Passthrough = {"c"}; }},
      {"{\"passthrough\": [\"a\", null, \"\"]}", [](Settings& s) { s.Passthrough = {"a", "", ""}; }},
      {"{\"proxyPort\": -0, \"proxyPort\": 65535, \"slowThresholdMs\": 9223372036854775807}",
       [](Settings& s) {
         s.ProxyPort = 65535;
         s.SlowThresholdMS = 9223372036854775807;
       }},
      // Escapes and invalid bytes in strings are decoded as the decoder does.
      {"{\"passthrough\": [\"a\\u0026b\", \"\xFF\"], \"theme\": \"d\\u0061rk\"}",
       [](Settings& s) {
         s.Passthrough = {"a&b", "\xEF\xBF\xBD"};
         s.Theme = "dark";
       }},
  };
  TempDir dir;
  std::string path = dir / "settings.json";
  for (const Case& c : cases) {
    put(path, c.doc);
    auto [s, err] = Load(path);
    EXPECT_OK(err) << c.doc;
    Settings want = Default();
    c.want(want);
    EXPECT_EQ(s, want) << c.doc;
  }
}

TEST(Settings, SlowThresholdIsMilliseconds) {
  Settings s = Default();
  s.SlowThresholdMS = 1;
  EXPECT_EQ(s.SlowThreshold(), std::chrono::milliseconds(1));
  // Beyond the range of a duration the product wraps instead of trapping.
  s.SlowThresholdMS = 9223372036854775807;
  EXPECT_EQ(s.SlowThreshold().count(), -1'000'000);
}

TEST(Settings, DefaultPathFollowsTheConfigurationFolder) {
#ifdef _WIN32
  {
    ScopedEnv appData("AppData", "C:\\Users\\u\\AppData\\Roaming");
    EXPECT_THAT(DefaultPath(), IsOkAnd("C:\\Users\\u\\AppData\\Roaming\\pelwin\\settings.json"));
  }
  {
    ScopedEnv appData("AppData", std::nullopt);
    auto p = DefaultPath();
    ASSERT_FALSE(p);
    EXPECT_THAT(p, HasError("%AppData% is not defined"));
  }
#else
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg/home");
    EXPECT_THAT(DefaultPath(), IsOkAnd("/cfg/home/pelwin/settings.json"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "//cfg/./x/../home/");
    EXPECT_THAT(DefaultPath(), IsOkAnd("/cfg/home/pelwin/settings.json"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_THAT(DefaultPath(), IsOkAnd("/home/u/.config/pelwin/settings.json"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");
    auto p = DefaultPath();
    ASSERT_FALSE(p);
    EXPECT_THAT(p, HasError("path in $XDG_CONFIG_HOME is relative"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", std::nullopt);
    auto p = DefaultPath();
    ASSERT_FALSE(p);
    EXPECT_THAT(p, HasError("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  }
#endif
}

TEST(Settings, ParseHosts) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"  bank.example \n\n\t intranet.corp  \r\n", {"bank.example", "intranet.corp"}},
      {"a.example,b.example, ,c.example\rd.example", {"a.example", "b.example", "c.example", "d.example"}},
      {"\xC2\xA0wide.example\xE3\x80\x80", {"wide.example"}},
      {"a b, c:1", {"a b", "c:1"}},
      {"", {}},
      {" ,\n\r, ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHosts(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace pelwin::settings
