#include "base/error.h"

#include <gtest/gtest.h>

#include "support/result.h"

namespace pelwin::base {
namespace {

TEST(Error, WrapKeepsCauseAndKind) {
  Error root("open x: no such file or directory", &kNotExist);
  Error e = wrap("settings", root);
  EXPECT_EQ(e.text(), "settings: open x: no such file or directory");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->text(), root.text());
  EXPECT_TRUE(e.is(kNotExist));
  EXPECT_FALSE(e.is(kExist));
  Result<int> r = failf("bad {}", 7);
  ASSERT_FALSE(r);
  EXPECT_THAT(r, HasError("bad 7"));
}

}  // namespace
}  // namespace pelwin::base
