#include "base/error.h"

#include <gtest/gtest.h>

#include "support/result.h"

namespace pelwin::base {
namespace error_test {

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

Result<int> half(int n) {
  if (n % 2 != 0) return failf("{} is odd", n);
  return n / 2;
}

// The monadic steps take and give Results, so that a chain of fallible calls
// stops at the first failure and keeps its text.
TEST(Result, ChainsStopAtTheFirstFailure) {
  EXPECT_THAT(half(12).and_then(half), IsOkAnd(3));
  EXPECT_THAT(half(12).and_then(half).and_then(half), HasError("3 is odd"));
  EXPECT_THAT(half(7).and_then(half), HasError("7 is odd"));
  EXPECT_THAT(half(8).transform([](int n) { return std::to_string(n); }), IsOkAnd("4"));
  EXPECT_THAT(half(7).transform([](int n) { return n + 1; }), HasError("7 is odd"));
  EXPECT_THAT(half(7).or_else([](const Error&) -> Result<int> { return 0; }), IsOkAnd(0));
  EXPECT_THAT(half(7).transform_error([](const Error& e) { return wrap("half", e); }), HasError("half: 7 is odd"));
  Result<> done = Result<>().and_then([] { return Result<>(fail("stopped")); });
  EXPECT_THAT(done, HasError("stopped"));
  EXPECT_OK(half(2).transform([](int) {}));
}

}  // namespace
}  // namespace pelwin::base
