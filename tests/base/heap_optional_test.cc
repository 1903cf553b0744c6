#include "base/heap_optional.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace pelwin::base {
namespace heap_optional_test {

// A function written for std::optional, as many readers of a URL are.
const std::string* inPlace(const std::optional<std::string>& o) { return o ? &*o : nullptr; }

TEST(HeapOptional, HoldsItsValueOffTheRecordAndCopiesItDeeply) {
  static_assert(sizeof(HeapOptional<std::string>) == sizeof(void*));

  HeapOptional<std::string> empty;
  EXPECT_FALSE(empty);
  EXPECT_FALSE(empty.has_value());
  EXPECT_EQ(empty, std::nullopt);
  EXPECT_EQ(inPlace(empty), nullptr);
  EXPECT_THROW((void)empty.value(), std::bad_optional_access);
  EXPECT_EQ(empty.value_or("none"), "none");

  HeapOptional<std::string> a = std::string("a value too long to be kept inline");
  ASSERT_TRUE(a);
  EXPECT_EQ(inPlace(a), &*a) << "read as a std::optional in place, not copied";
  HeapOptional<std::string> b = a;
  EXPECT_EQ(a, b);
  b->append("!");
  EXPECT_NE(a, b) << "a copy owns a value of its own";
  EXPECT_EQ(*a, "a value too long to be kept inline");

  b = a;
  EXPECT_EQ(b, a);
  b = std::nullopt;
  EXPECT_FALSE(b);
  b = std::optional<std::string>("x");
  EXPECT_EQ(b, std::string("x"));
  b = std::optional<std::string>();
  EXPECT_FALSE(b);
  EXPECT_EQ(b.emplace(3, 'y'), "yyy");
  b.reset();
  EXPECT_EQ(b, empty);

  HeapOptional<std::string> moved = std::move(a);
  EXPECT_EQ(*moved, "a value too long to be kept inline");
  EXPECT_NE(moved, empty);

  // A value whose making fails leaves the one held as it was.
  EXPECT_THROW(moved.emplace(std::string::npos, 'z'), std::length_error);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, "a value too long to be kept inline");
}

}  // namespace
}  // namespace pelwin::base
