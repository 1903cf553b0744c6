#include "report/report.h"

#include <gtest/gtest.h>

namespace pelwin::report {
namespace report_test {

using diag::Issue;

Issue issue(std::string code, diag::Severity sev, std::string detail, std::string hint = "") {
  return Issue{.Code = std::move(code), .Severity = sev, .Detail = std::move(detail), .Hint = std::move(hint)};
}

TEST(Render, Empty) { EXPECT_EQ(Render({}), "Found 0 issues\n\n"); }

TEST(Render, GroupsOrderAndOverflow) {
  std::vector<Issue> list;
  list.push_back(issue("websocket", diag::Info, "GET ws://h/", "Expected"));
  for (int i = 1; i <= 12; ++i) list.push_back(issue("timing.slow", diag::Warning, "slow " + std::to_string(i), "TTFB"));
  list.push_back(issue("cache.no-validator", diag::Warning, "", "first hint"));
  list.push_back(issue("cache.no-validator", diag::Warning, "second", "other hint"));
  for (int i = 1; i <= 3; ++i) list.push_back(issue("upstream.failed", diag::Error, "fail " + std::to_string(i)));
  list.push_back(issue("x.odd", static_cast<diag::Severity>(7), "seven", "h"));
  // A severity beyond error sorts highest but prints as INFO.
  EXPECT_EQ(Render(list),
            "Found 19 issues\n\n"
            "INFO    1  x.odd\n"
            "         - seven\n"
            "           hint: h\n\n"
            "ERROR   3  upstream.failed\n"
            "         - fail 1\n"
            "         - fail 2\n"
            "         - fail 3\n"
            "           hint: \n\n"
            "WARN   12  timing.slow\n"
            "         - slow 1\n"
            "         - slow 2\n"
            "         - slow 3\n"
            "         - slow 4\n"
            "         - slow 5\n"
            "           ... and 7 more\n"
            "           hint: TTFB\n\n"
            "WARN    2  cache.no-validator\n"
            "         - \n"
            "         - second\n"
            "           hint: first hint\n\n"
            "INFO    1  websocket\n"
            "         - GET ws://h/\n"
            "           hint: Expected\n\n");
}

TEST(Render, FiveIsNoOverflowAndWideCounts) {
  std::vector<Issue> five(5, issue("a.b", diag::Warning, "d", "h"));
  std::string r = Render(five);
  EXPECT_EQ(r.find("more"), std::string::npos);
  std::vector<Issue> many(1234, issue("a.b", diag::Error, "d", "h"));
  EXPECT_NE(Render(many).find("ERROR 1234  a.b\n"), std::string::npos);
  EXPECT_NE(Render(many).find("           ... and 1229 more\n"), std::string::npos);
  EXPECT_EQ(Render(std::vector<Issue>{issue("a.b", diag::Info, "d")}).substr(0, 16), "Found 1 issues\n\n");
}

}  // namespace
}  // namespace pelwin::report
