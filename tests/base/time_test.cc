#include "base/time.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result.h"

namespace pelwin::base {
namespace time_test {

TEST(TimeRFC3339, ParsesAndKeepsTheOffset) {
  struct Case {
    std::string in;
    int64_t unix;
    int32_t nanos;
    int32_t offset;
    std::string formatted;  // formatRFC3339Nano of the result
  };
  const Case cases[] = {
      {"2006-01-02T15:04:05Z", 1136214245, 0, 0, "2006-01-02T15:04:05Z"},
      {"2006-01-02T15:04:05.123456789+07:00", 1136189045, 123456789, 25200, "2006-01-02T15:04:05.123456789+07:00"},
      {"2006-01-02T15:04:05.1234567891234Z", 1136214245, 123456789, 0, "2006-01-02T15:04:05.123456789Z"},
      {"2006-01-02T15:04:05.500-01:30", 1136219645, 500000000, -5400, "2006-01-02T15:04:05.5-01:30"},
      {"2006-01-02T15:04:05.000Z", 1136214245, 0, 0, "2006-01-02T15:04:05Z"},
      {"2006-01-02T15:04:05+00:00", 1136214245, 0, 0, "2006-01-02T15:04:05Z"},
      {"1969-12-31T23:59:59.999999999Z", -1, 999999999, 0, "1969-12-31T23:59:59.999999999Z"},
      {"2000-02-29T23:59:59Z", 951868799, 0, 0, "2000-02-29T23:59:59Z"},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0, "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0, "9999-12-31T23:59:59Z"},
      // Go's layout parser also takes these.
      {"2006-01-02T15:04:05,5Z", 1136214245, 500000000, 0, "2006-01-02T15:04:05.5Z"},
      {"2006-01-02T5:04:05Z", 1136178245, 0, 0, "2006-01-02T05:04:05Z"},
      {"2006-01-02T15:04:05+24:00", 1136127845, 0, 86400, "2006-01-02T15:04:05+24:00"},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.in);
    ASSERT_OK(t) << c.in;
    EXPECT_EQ(t->unix(), c.unix) << c.in;
    EXPECT_EQ(t->nanos(), c.nanos) << c.in;
    EXPECT_EQ(t->offset(), c.offset) << c.in;
    EXPECT_EQ(formatRFC3339Nano(*t), c.formatted) << c.in;
  }
}

TEST(TimeRFC3339, ZeroTimeRoundTrips) {
  EXPECT_EQ(formatRFC3339Nano(Time()), "0001-01-01T00:00:00Z");
  auto t = parseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->isZero());
  EXPECT_EQ(*t, Time());
  // The same instant written at an offset is still the zero instant.
  t = parseRFC3339("0001-01-01T01:00:00+01:00");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->isZero());
}

TEST(TimeRFC3339, ErrorTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"x", R"(parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006")"},
      {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {"+2006-01-02T15:04:05Z",
       R"(parsing time "+2006-01-02T15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "+2006-01-02T15:04:05Z" as "2006")"},
      {"20x6-01-02T15:04:05Z",
       R"(parsing time "20x6-01-02T15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "20x6-01-02T15:04:05Z" as "2006")"},
      {"2006/01/02T15:04:05Z",
       R"(parsing time "2006/01/02T15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "/01/02T15:04:05Z" as "-")"},
      {"2006-1-02T15:04:05Z",
       R"(parsing time "2006-1-02T15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1-02T15:04:05Z" as "01")"},
      {"2006-01-02t15:04:05Z",
       R"(parsing time "2006-01-02t15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "t15:04:05Z" as "T")"},
      {"2006-01-02 15:04:05Z",
       R"(parsing time "2006-01-02 15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 15:04:05Z" as "T")"},
      {"2006-01-02T15:4:05Z",
       R"(parsing time "2006-01-02T15:4:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "4:05Z" as "04")"},
      {"2006-01-02T15:04:05z",
       R"(parsing time "2006-01-02T15:04:05z" as "2006-01-02T15:04:05Z07:00": cannot parse "z" as "Z07:00")"},
      {"2006-01-02T15:04:05",
       R"(parsing time "2006-01-02T15:04:05" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2006-01-02T15:04:05+0700",
       R"(parsing time "2006-01-02T15:04:05+0700" as "2006-01-02T15:04:05Z07:00": cannot parse "+0700" as "Z07:00")"},
      {"2006-01-02T15:04:05.Z",
       R"(parsing time "2006-01-02T15:04:05.Z" as "2006-01-02T15:04:05Z07:00": cannot parse ".Z" as "Z07:00")"},
      {"2006-01-02T15:04:05*07:00",
       R"(parsing time "2006-01-02T15:04:05*07:00" as "2006-01-02T15:04:05Z07:00": cannot parse "*07:00" as "Z07:00")"},
      {"2006-01-02T15:04:05+07:00x", R"(parsing time "2006-01-02T15:04:05+07:00x": extra text: "x")"},
      {"2006-01-02T15:04:05Z\xFF\"", R"(parsing time "2006-01-02T15:04:05Z\xff\"": extra text: "\xff\"")"},
      {"2006-13-02T15:04:05Z", R"(parsing time "2006-13-02T15:04:05Z": month out of range)"},
      {"2006-00-02T15:04:05Z", R"(parsing time "2006-00-02T15:04:05Z": month out of range)"},
      {"2006-01-02T24:00:00Z", R"(parsing time "2006-01-02T24:00:00Z": hour out of range)"},
      {"2006-01-02T15:60:00Z", R"(parsing time "2006-01-02T15:60:00Z": minute out of range)"},
      {"2006-01-02T15:04:60Z", R"(parsing time "2006-01-02T15:04:60Z": second out of range)"},
      {"2006-01-02T15:04:05+25:00", R"(parsing time "2006-01-02T15:04:05+25:00": time zone offset hour out of range)"},
      {"2006-01-02T15:04:05+01:61", R"(parsing time "2006-01-02T15:04:05+01:61": time zone offset minute out of range)"},
      {"2006-01-00T15:04:05Z", R"(parsing time "2006-01-00T15:04:05Z": day out of range)"},
      {"2006-04-31T15:04:05Z", R"(parsing time "2006-04-31T15:04:05Z": day out of range)"},
      {"2001-02-29T15:04:05Z", R"(parsing time "2001-02-29T15:04:05Z": day out of range)"},
      {"1900-02-29T15:04:05Z", R"(parsing time "1900-02-29T15:04:05Z": day out of range)"},
      // Extra text is reported before the day is validated.
      {"2006-01-00T15:04:05Zx", R"(parsing time "2006-01-00T15:04:05Zx": extra text: "x")"},
  };
  for (const auto& [in, text] : cases) {
    auto t = parseRFC3339(in);
    ASSERT_FALSE(t) << in;
    EXPECT_THAT(t, HasError(text)) << in;
  }
}

TEST(TimeFormat, Forms) {
  Time t = Time::fromUnix(1136214245, 50'000'000, 3600);
  EXPECT_EQ(formatRFC3339Nano(t), "2006-01-02T16:04:05.05+01:00");
  EXPECT_EQ(formatRFC3339(t), "2006-01-02T16:04:05+01:00");
  EXPECT_EQ(formatRFC3339(t.withOffset(0)), "2006-01-02T15:04:05Z");
  EXPECT_EQ(formatHTTPDate(t), "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_EQ(formatHTTPDate(Time()), "Mon, 01 Jan 0001 00:00:00 GMT");
  EXPECT_EQ(formatRFC3339Nano(Time::fromUnix(0, 1)), "1970-01-01T00:00:00.000000001Z");
  EXPECT_EQ(formatRFC3339Nano(Time::fromUnix(0, 0, -34200)), "1969-12-31T14:30:00-09:30");
  // Seconds of an offset are not written.
  EXPECT_EQ(formatRFC3339Nano(Time::fromUnix(0, 0, -30)), "1969-12-31T23:59:30+00:00");
  // Years outside 0-9999 keep all their digits and sign.
  EXPECT_EQ(formatRFC3339(fromCivil(10000, 1, 1, 0, 0, 0, 0, 0)), "10000-01-01T00:00:00Z");
  EXPECT_EQ(formatRFC3339(fromCivil(-1, 1, 1, 0, 0, 0, 0, 0)), "-0001-01-01T00:00:00Z");
}

}  // namespace
}  // namespace pelwin::base
