#include "base/strconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/result.h"

namespace pelwin::base::strconv {
namespace strconv_test {

TEST(StrconvFormatFloat, ShortestForms) {
  struct Case {
    double f;
    std::string fixed, exp, general;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0, "0", "0e+00", "0"},
      {-0.0, "-0", "-0e+00", "-0"},
      {1, "1", "1e+00", "1"},
      {-12.5, "-12.5", "-1.25e+01", "-12.5"},
      {100, "100", "1e+02", "100"},
      {123456, "123456", "1.23456e+05", "123456"},
      {1e6, "1000000", "1e+06", "1e+06"},
      {123456789, "123456789", "1.23456789e+08", "1.23456789e+08"},
      {0.0001, "0.0001", "1e-04", "0.0001"},
      {0.00001, "0.00001", "1e-05", "1e-05"},
      {0.1 + 0.2, "0.30000000000000004", "3.0000000000000004e-01", "0.30000000000000004"},
      {1e21, "1000000000000000000000", "1e+21", "1e+21"},
      {1152921504606846976.0, "1152921504606847000", "1.152921504606847e+18", "1.152921504606847e+18"},
      {1.7976931348623157e308, std::string("17976931348623157") + std::string(292, '0'), "1.7976931348623157e+308",
       "1.7976931348623157e+308"},
      {5e-324, "0." + std::string(323, '0') + "5", "5e-324", "5e-324"},
      {1e100, "1" + std::string(100, '0'), "1e+100", "1e+100"},
      {std::nan(""), "NaN", "NaN", "NaN"},
      {inf, "+Inf", "+Inf", "+Inf"},
      {-inf, "-Inf", "-Inf", "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFloat(c.f, 'f'), c.fixed) << c.general;
    EXPECT_EQ(formatFloat(c.f, 'e'), c.exp) << c.general;
    EXPECT_EQ(formatFloat(c.f, 'g'), c.general) << c.general;
  }
}

TEST(StrconvParseFloat, Accepts) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<std::string, double> cases[] = {
      {"1.5", 1.5},         {"+1", 1},           {".5", 0.5},          {"5.", 5},
      {"5.e1", 50},         {"1E-3", 0.001},     {"-12.5e+1", -125},   {"007", 7},
      {"inf", inf},         {"-Infinity", -inf}, {"+INF", inf},        {"1_000.5", 1000.5},
      {"1_23.50_0_0e+1_2", 1.235e14},            {"0x1p-2", 0.25},     {"0X1.8P1", 3},
      {"0x_1p0", 1},        {"-0x.8p1", -1},     {"1e-400", 0},        {"0x1p-1080", 0},
      {"2.4703282292062328e-324", 5e-324},       {"1.7976931348623158e308", 1.7976931348623157e308},
      {"100000000000000000000000000000000000000000000000000000000000000000000000001", 1e74},
  };
  for (const auto& [in, want] : cases) {
    auto v = parseFloat(in);
    ASSERT_OK(v) << in;
    EXPECT_EQ(*v, want) << in;
  }
  auto z = parseFloat("-0");
  ASSERT_TRUE(z);
  EXPECT_TRUE(std::signbit(*z));
  auto n = parseFloat("NaN");
  ASSERT_TRUE(n);
  EXPECT_TRUE(std::isnan(*n));
}

TEST(StrconvParseFloat, Rejects) {
  const std::string syntax[] = {"",     "abc", "1e",   "1e+",  "1_",   "_1",   "1__0", "1._5", "0x1",
                                "0x",   "0x1.8", "-nan", "+nan", "infx", "info", "1.5.5", " 1",  "1 ",
                                "1,5",  "--1", "0b101", ".", "e5"};
  for (const auto& in : syntax) {
    auto v = parseFloat(in);
    ASSERT_FALSE(v) << in;
    EXPECT_TRUE(v.error().is(kSyntax)) << in;
  }
  EXPECT_THAT(parseFloat("abc"), HasError(R"(strconv.ParseFloat: parsing "abc": invalid syntax)"));
  EXPECT_THAT(parseFloat("a\"b\n\xFF\x01"),
              HasError(R"(strconv.ParseFloat: parsing "a\"b\n\xff\x01": invalid syntax)"));
  EXPECT_THAT(parseFloat("\xC3\xA9"), HasError("strconv.ParseFloat: parsing \"\xC3\xA9\": invalid syntax"));

  for (std::string in : {"1e400", "-1e400", "0x1p1024", "1.7976931348623159e308", "1_0e400"}) {
    auto v = parseFloat(in);
    ASSERT_FALSE(v) << in;
    EXPECT_TRUE(v.error().is(kRange)) << in;
    EXPECT_THAT(v, HasError("strconv.ParseFloat: parsing \"" + in + "\": value out of range"));
  }
}

}  // namespace
}  // namespace pelwin::base::strconv
