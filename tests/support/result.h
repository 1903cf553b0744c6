// Checks on base::Result that say what went wrong: a failed check on a
// success prints the error's text, a check on an error's text fails cleanly
// (instead of reading the error of a success).
//
//   ASSERT_OK(r) << "context";         EXPECT_OK(r);
//   EXPECT_THAT(parse("x"), IsOkAnd(42));
//   EXPECT_THAT(open(path), HasError("open x: no such file or directory"));
//   EXPECT_THAT(open(path), HasError(::testing::HasSubstr("no such")));
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>

#include "base/error.h"

namespace pelwin::base {

// How GoogleTest shows a Result in a failure, in place of its bytes.
inline void PrintTo(const Error& e, std::ostream* os) { *os << "error \"" << e.text() << "\""; }

template <class T>
void PrintTo(const Result<T>& r, std::ostream* os) {
  if (!r.has_value()) {
    PrintTo(r.error(), os);
  } else if constexpr (std::is_void_v<T>) {
    *os << "success";
  } else {
    *os << "value " << ::testing::PrintToString(*r);
  }
}

}  // namespace pelwin::base

namespace pelwin::testing {

template <class R>
::testing::AssertionResult resultIsOk(const char* expr, const R& r) {
  if (r.has_value()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expr << " failed: " << r.error().text();
}

MATCHER(IsOk, negation ? "is an error" : "has a value") { return arg.has_value(); }

MATCHER_P(IsOkAnd, inner, negation ? "is an error or has a value that does not match" : "has a value that matches") {
  if (!arg.has_value()) return false;
  return ::testing::ExplainMatchResult(inner, *arg, result_listener);
}

MATCHER_P(HasError, text, "is an error whose text " + ::testing::DescribeMatcher<std::string>(text, negation)) {
  if (arg.has_value()) return false;
  return ::testing::Matches(::testing::SafeMatcherCast<const std::string&>(text))(arg.error().text());
}

}  // namespace pelwin::testing

// Tests live in namespaces under pelwin, where ::testing's names would need
// spelling out; these read as plain words there.
namespace pelwin {
using testing::HasError;
using testing::IsOk;
using testing::IsOkAnd;
}  // namespace pelwin

#define EXPECT_OK(r) EXPECT_PRED_FORMAT1(::pelwin::testing::resultIsOk, r)
#define ASSERT_OK(r) ASSERT_PRED_FORMAT1(::pelwin::testing::resultIsOk, r)
