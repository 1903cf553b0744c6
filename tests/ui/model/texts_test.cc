#include "ui/model/texts.h"

#include <gtest/gtest.h>

namespace pelwin::ui {
namespace texts_test {

TEST(Texts, Plural) {
  EXPECT_EQ(plural(0, "flow"), "0 flows");
  EXPECT_EQ(plural(1, "flow"), "1 flow");
  EXPECT_EQ(plural(3, "host"), "3 hosts");
  EXPECT_EQ(plural(-1, "session"), "-1 sessions");
}

TEST(Texts, HumanBytes) {
  struct Case {
    int64_t n;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KB"},
      {1536, "1.5 KB"},     {2048, "2.0 KB"},          {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},  {5 * 1073741824LL, "5120.0 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

}  // namespace
}  // namespace pelwin::ui
