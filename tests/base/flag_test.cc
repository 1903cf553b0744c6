#include "base/flag.h"

#include <gtest/gtest.h>

namespace pelwin::base::flag {
namespace flag_test {

using Args = std::vector<std::string>;

constexpr std::string_view kList =
    "Usage of restore-system:\n"
    "  -ca\n"
    "    \talso remove the Pelwin CA from the trust store\n";

TEST(Flag, BooleanFormsAndWhereParsingStops) {
  struct Case {
    Args args;
    bool ca;
    Args rest;
  };
  std::vector<Case> cases = {
      {{}, false, {}},
      {{"-ca"}, true, {}},
      {{"--ca"}, true, {}},
      {{"-ca=false"}, false, {}},
      {{"--ca=true"}, true, {}},
      {{"-ca=1"}, true, {}},
      {{"-ca=0"}, false, {}},
      {{"-ca=t"}, true, {}},
      {{"-ca=F"}, false, {}},
      {{"-ca=TRUE"}, true, {}},
      {{"-ca=False"}, false, {}},
      {{"-ca", "-ca=false"}, false, {}},  // the last one counts
      // A boolean never takes the next argument as its value.
      {{"-ca", "false"}, true, {"false"}},
      {{"extra", "-ca"}, false, {"extra", "-ca"}},
      {{"-", "-ca"}, false, {"-", "-ca"}},
      {{"--", "-ca"}, false, {"-ca"}},
      {{"-ca", "--", "--"}, true, {"--"}},
      {{""}, false, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    bool ca = false;
    FlagSet fs("restore-system");
    fs.boolVar(&ca, "ca", "also remove the Pelwin CA from the trust store");
    ASSERT_EQ(fs.parse(c.args), Outcome::kParsed) << fs.output();
    EXPECT_EQ(ca, c.ca);
    EXPECT_EQ(fs.args(), c.rest);
    EXPECT_EQ(fs.output(), "");
  }
}

TEST(Flag, ComplaintsAndHelpCarryTheOptionList) {
  struct Case {
    Args args;
    Outcome outcome;
    std::string complaint;
  };
  std::vector<Case> cases = {
      {{"-x"}, Outcome::kError, "flag provided but not defined: -x"},
      {{"--cax=1"}, Outcome::kError, "flag provided but not defined: -cax"},
      {{"-ca=yes"}, Outcome::kError, "invalid boolean value \"yes\" for -ca: parse error"},
      {{"-ca="}, Outcome::kError, "invalid boolean value \"\" for -ca: parse error"},
      {{"-ca=\t"}, Outcome::kError, "invalid boolean value \"\\t\" for -ca: parse error"},
      {{"---ca"}, Outcome::kError, "bad flag syntax: ---ca"},
      {{"-=ca"}, Outcome::kError, "bad flag syntax: -=ca"},
      {{"-ca", "-x", "-h"}, Outcome::kError, "flag provided but not defined: -x"},
      {{"-h"}, Outcome::kHelp, ""},
      {{"-help"}, Outcome::kHelp, ""},
      {{"--help"}, Outcome::kHelp, ""},
      {{"-h=no"}, Outcome::kHelp, ""},
      {{"-h", "-x"}, Outcome::kHelp, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    bool ca = false;
    FlagSet fs("restore-system");
    fs.boolVar(&ca, "ca", "also remove the Pelwin CA from the trust store");
    EXPECT_EQ(fs.parse(c.args), c.outcome);
    EXPECT_EQ(fs.error(), c.complaint);
    EXPECT_EQ(fs.output(), (c.complaint.empty() ? "" : c.complaint + "\n") + std::string(kList));
  }
}

TEST(Flag, OptionListLayout) {
  bool v = false, x = true, m = false;
  FlagSet fs("");
  fs.boolVar(&x, "x", "one letter");
  fs.boolVar(&v, "verbose", "two\nlines");
  fs.boolVar(&m, "a", "");
  EXPECT_EQ(fs.usage(),
            "Usage:\n"
            "  -a\t\n"
            "  -verbose\n"
            "    \ttwo\n"
            "    \tlines\n"
            "  -x\tone letter (default true)\n");
}

}  // namespace
}  // namespace pelwin::base::flag
