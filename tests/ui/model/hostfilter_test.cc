#include "ui/model/hostfilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelwin::ui {
namespace hostfilter_test {

TEST(HostFilter, State) {
  struct Case {
    std::string filter, host;
    int want;
  };
  const std::vector<Case> cases = {
      {"", "a.example", 0},
      {"status:>=400 host:=a.example", "a.example", 1},
      {"-host:=a.example", "a.example", 2},
      {"HOST:=A.EXAMPLE", "a.example", 1},                     // compared in lower case
      {"host:=a.example -host:=a.example", "a.example", 1},    // the first decides
      {"-host:=a.example\thost:=a.example", "a.example", 2},
      {"host:a.example host:=a.example.org", "a.example", 0},  // only exact tokens count
      {"host:=b.example", "a.example", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(hostState(c.filter, c.host), c.want) << c.filter;
}

TEST(HostFilter, RowTapShowsOnlyThatHostThenAll) {
  struct Case {
    std::string filter, host, want;
  };
  const std::vector<Case> cases = {
      {"status:>=400", "api.example", "status:>=400 host:=api.example"},
      {"status:>=400 host:=api.example", "api.example", "status:>=400"},
      {"host:foo -host:=a.example", "b.example", "host:=b.example"},
      {"HOST:=A.EXAMPLE", "a.example", ""},
      {"  method:GET\t\tHost:*.x  ", "a.example", "method:GET host:=a.example"},
      {"", "[::1]:8080", "host:=[::1]:8080"},
  };
  for (const auto& c : cases) EXPECT_EQ(onlyHost(c.filter, c.host), c.want) << c.filter;
}

TEST(HostFilter, EyeHidesAndShowsAgain) {
  struct Case {
    std::string filter, host, want;
  };
  const std::vector<Case> cases = {
      {"", "a.example", "-host:=a.example"},
      {"-host:=a.example", "a.example", ""},
      {"host:=a.example", "a.example", "-host:=a.example"},  // ends its shown-alone state
      {"-host:=b.example status:500", "a.example", "-host:=b.example status:500 -host:=a.example"},
      {"-HOST:=A.example x", "a.example", "x"},
      {"host:*.example", "a.example", "host:*.example -host:=a.example"},  // other host tokens stay
  };
  for (const auto& c : cases) EXPECT_EQ(toggleHideHost(c.filter, c.host), c.want) << c.filter;
}

}  // namespace
}  // namespace pelwin::ui
