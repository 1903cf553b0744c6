#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result.h"

namespace pelwin::base::base64 {
namespace base64_test {

TEST(Base64, EncodesAndDecodesRFC4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00\x3E", 4), "//4APg=="},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(encode(raw), text);
    auto d = decode(text);
    ASSERT_TRUE(d) << text;
    EXPECT_EQ(*d, raw);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_THAT(decode(encode(all)), IsOkAnd(all));
}

TEST(Base64, DecodeAsGoStdEncoding) {
  // Line breaks anywhere are ignored; left-over bits need not be zero.
  const std::pair<std::string, std::string> ok[] = {
      {"Zm9v\r\nYmFy", "foobar"}, {"Zm\n9v", "foo"},   {"Zg=\n=", "f"}, {"Zg==\r\n", "f"},
      {"\n", ""},                 {"Zh==", "f"},       {"Zm9=", "fo"},  {"\nZ\ng\n=\n=\n", "f"},
  };
  for (const auto& [text, raw] : ok) {
    auto d = decode(text);
    ASSERT_OK(d) << text;
    EXPECT_EQ(*d, raw) << text;
  }
  const std::pair<std::string, int> bad[] = {
      {"Zg", 0},          // missing padding
      {"Zm9vYg", 4},      //
      {"Zg=", 3},         // half the padding
      {"Zg==Zg==", 4},    // data after the padding
      {"Zm9v=", 4},       // padding at the start of a quantum
      {"Z===", 1},        //
      {"%%%", 0},         // outside the alphabet
      {"Zm9vYmFy%", 8},   //
      {"Zm9v YmFy", 4},   // blanks are not line breaks
      {"Zm-v", 2},        // URL alphabet
      {"Zg=a", 2},        //
      {"Zm8=\nx", 5},     //
  };
  for (const auto& [text, at] : bad) {
    auto d = decode(text);
    ASSERT_FALSE(d) << text;
    EXPECT_THAT(d, HasError("illegal base64 data at input byte " + std::to_string(at))) << text;
  }
}

}  // namespace
}  // namespace pelwin::base::base64
