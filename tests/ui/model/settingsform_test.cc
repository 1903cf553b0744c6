#include "ui/model/settingsform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result.h"

namespace pelwin::ui {
namespace settingsform_test {

using Hosts = std::vector<std::string>;

settings::Settings base() {
  settings::Settings s = settings::Default();
  s.RemoveCAOnExit = true;  // not on the form: must stay
  return s;
}

TEST(SettingsForm, TakesTheFormOverTheBase) {
  auto s = settingsFromForm(base(), " 1500 ", "+8081", "a.example, b.example\n\n  c.example \r\na.example", "Dark",
                            false);
  ASSERT_OK(s);
  EXPECT_EQ(s->SlowThresholdMS, 1500);
  EXPECT_EQ(s->ProxyPort, 8081);
  EXPECT_EQ(s->Passthrough, (Hosts{"a.example", "b.example", "c.example", "a.example"}));
  EXPECT_EQ(s->Theme, "dark");
  EXPECT_FALSE(s->RedactExports);
  EXPECT_TRUE(s->RemoveCAOnExit);

  s = settingsFromForm(base(), "3000", "8080", "", "System", true);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->Passthrough.empty());
  EXPECT_EQ(s->Theme, "system");
}

TEST(SettingsForm, Ports) {
  struct Case {
    std::string port;
    int64_t want;  // 0: refused
    std::string error;
  };
  const std::vector<Case> cases = {
      {"1", 1, ""},
      {"65535", 65535, ""},
      {"+8081", 8081, ""},
      {"\t8080 ", 8080, ""},
      {"0", 0, "proxy port 0 is outside 1-65535"},
      {"65536", 0, "proxy port 65536 is outside 1-65535"},
      {"-1", 0, "proxy port -1 is outside 1-65535"},
      {"eighty", 0, R"(proxy port: "eighty" is not a number)"},
      {" 80 80", 0, R"(proxy port: " 80 80" is not a number)"},
      {"", 0, R"(proxy port: "" is not a number)"},
      {"99999999999999999999", 0, R"(proxy port: "99999999999999999999" is not a number)"},
  };
  for (const auto& c : cases) {
    auto s = settingsFromForm(base(), "3000", c.port, "", "Light", true);
    if (c.want != 0) {
      ASSERT_OK(s) << c.port;
      EXPECT_EQ(s->ProxyPort, c.want);
    } else {
      ASSERT_FALSE(s.has_value()) << c.port;
      EXPECT_THAT(s, HasError(c.error));
    }
  }
}

TEST(SettingsForm, FaultsInOrder) {
  struct Case {
    std::string threshold, port, hosts, error;
  };
  const std::vector<Case> cases = {
      {"abc", "8080", "", R"(slow threshold: "abc" is not a number of milliseconds)"},
      {" 1.5 ", "8080", "", R"(slow threshold: " 1.5 " is not a number of milliseconds)"},
      {"0", "8080", "", "slow threshold must be at least 1 ms"},  // parses, then fails validation
      {"abc", "x", "a b", R"(slow threshold: "abc" is not a number of milliseconds)"},
      {"0", "x", "", R"(proxy port: "x" is not a number)"},  // parsing before validation
      {"100", "8080", "ok.example, pinned.example:443", R"(passthrough host "pinned.example:443" must be a bare host name)"},
      {"100", "8080", "a.example/path", R"(passthrough host "a.example/path" must be a bare host name)"},
      {"100", "8080", "two words", R"(passthrough host "two words" must be a bare host name)"},
      {"0", "0", "a:1", "slow threshold must be at least 1 ms"},  // the first fault
  };
  for (const auto& c : cases) {
    auto s = settingsFromForm(base(), c.threshold, c.port, c.hosts, "System", true);
    ASSERT_FALSE(s.has_value()) << c.threshold << " " << c.port << " " << c.hosts;
    EXPECT_THAT(s, HasError(c.error));
  }
  auto theme = settingsFromForm(base(), "1", "1", "", "Sepia", true);
  ASSERT_FALSE(theme.has_value());
  EXPECT_THAT(theme, HasError(R"(theme "sepia" is not system, light or dark)"));
}

}  // namespace
}  // namespace pelwin::ui
