#include "base/ip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/result.h"

namespace pelwin::base {
namespace ip_test {

IPAddr mustParse(std::string_view s) {
  auto a = parseAddr(s);
  EXPECT_OK(a) << s;
  return a ? *a : IPAddr{};
}

TEST(IPAddr, ParseAndCanonicalText) {
  struct Case {
    std::string in, text;
    int bits;
    std::string zone;
  };
  const Case cases[] = {
      {"0.0.0.0", "0.0.0.0", 32, ""},
      {"192.168.140.255", "192.168.140.255", 32, ""},
      {"::", "::", 128, ""},
      {"::1", "::1", 128, ""},
      {"fd7a:115c:a1e0:ab12:4843:cd96:626b:430b", "fd7a:115c:a1e0:ab12:4843:cd96:626b:430b", 128, ""},
      {"FD7A:115C::626B:430B", "fd7a:115c::626b:430b", 128, ""},
      {"fd7a:115c:a1e0:ab12:4843:cd96::", "fd7a:115c:a1e0:ab12:4843:cd96::", 128, ""},
      {"fd7a:115c:a1e0:ab12:4843:cd96:626b::", "fd7a:115c:a1e0:ab12:4843:cd96:626b:0", 128, ""},
      {"fe80::1cc0:3e8c:119f:c2e1%ens18", "fe80::1cc0:3e8c:119f:c2e1%ens18", 128, "ens18"},
      {"fe80::1%eth0", "fe80::1%eth0", 128, "eth0"},
      {"::ffff:192.168.140.255", "::ffff:192.168.140.255", 128, ""},
      {"::ffff:c0a8:8cff", "::ffff:192.168.140.255", 128, ""},
      {"::ffff:192.168.140.255%eth1", "::ffff:192.168.140.255%eth1", 128, "eth1"},
      {"::1.2.3.4", "::102:304", 128, ""},  // the old compatible form is not a mapped address
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304", 128, ""},
      // RFC 5952: the longest zero run, the first of equal runs, never a single group.
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", 128, ""},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1", 128, ""},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", 128, ""},
      {"0:0:0:0:0:0:0:1", "::1", 128, ""},
      {"1:0:0:0:0:0:0:0", "1::", 128, ""},
      {"0001:0002::", "1:2::", 128, ""},
      {"::1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7", 128, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    IPAddr a = mustParse(c.in);
    EXPECT_EQ(a.string(), c.text);
    EXPECT_EQ(a.bitLen(), c.bits);
    EXPECT_EQ(a.zone(), c.zone);
    EXPECT_EQ(mustParse(a.string()), a);
  }
  EXPECT_EQ(IPAddr{}.string(), "invalid IP");
}

TEST(IPAddr, ParseErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(ParseAddr(""): unable to parse IP)"},
      {"bad", R"(ParseAddr("bad"): unable to parse IP)"},
      {"%eth0", R"(ParseAddr("%eth0"): missing IPv6 address)"},
      {"010.0.0.1", R"(ParseAddr("010.0.0.1"): IPv4 field has octet with leading zero)"},
      {"1.2.3.256", R"(ParseAddr("1.2.3.256"): IPv4 field has value >255)"},
      {"1.2.3", R"(ParseAddr("1.2.3"): IPv4 address too short)"},
      {"1.2.3.4.5", R"(ParseAddr("1.2.3.4.5"): IPv4 address too long)"},
      {"1..2.3", R"(ParseAddr("1..2.3"): IPv4 field must have at least one digit (at ".2.3"))"},
      {"1.2.3.4x", R"(ParseAddr("1.2.3.4x"): unexpected character (at "x"))"},
      {"1.2.3.4%eth0", R"(ParseAddr("1.2.3.4%eth0"): unexpected character (at "%eth0"))"},
      {"fe80::1%", R"(ParseAddr("fe80::1%"): zone must be a non-empty string)"},
      {"::ffff:01.1.1.1", R"(ParseAddr("::ffff:01.1.1.1"): IPv4 field has octet with leading zero)"},
      {"1:2:3:4:5:6:7:8:9", R"(ParseAddr("1:2:3:4:5:6:7:8:9"): trailing garbage after address (at "9"))"},
      {"1::2::3", R"(ParseAddr("1::2::3"): multiple :: in address (at ":3"))"},
      {"1:2:3:4:5:6:7", R"(ParseAddr("1:2:3:4:5:6:7"): address string too short)"},
      {"1:2:3:4:5:6:7:8::", R"(ParseAddr("1:2:3:4:5:6:7:8::"): the :: must expand to at least one field of zeros)"},
      {"12345::", R"(ParseAddr("12345::"): each colon-separated field must have at most 4 hex digits (at "12345::"))"},
      {":1:2::3", R"(ParseAddr(":1:2::3"): each colon-separated field must have at least one digit (at ":1:2::3"))"},
      {"1:2:", R"(ParseAddr("1:2:"): colon must be followed by more characters (at ":"))"},
      {"1:2x", R"(ParseAddr("1:2x"): unexpected character, want colon (at "x"))"},
      {"[::1]", R"(ParseAddr("[::1]"): each colon-separated field must have at least one digit (at "[::1]"))"},
      {"1:2:3:4:5:6:7:1.2.3.4",
       R"(ParseAddr("1:2:3:4:5:6:7:1.2.3.4"): embedded IPv4 address must replace the final 2 fields of the address (at "1.2.3.4"))"},
      {"::1:2:3:4:5:6:7:1.2.3.4",
       R"(ParseAddr("::1:2:3:4:5:6:7:1.2.3.4"): too many hex fields to fit an embedded IPv4 at the end of the address (at "1.2.3.4"))"},
  };
  for (const auto& [in, want] : cases) {
    auto got = parseAddr(in);
    ASSERT_FALSE(got) << in << " gave " << got->string();
    EXPECT_THAT(got, HasError(want));
  }
}

TEST(IPAddr, Classification) {
  constexpr unsigned kLoop = 1, kPriv = 2, kUnspec = 4, kLinkLocal = 8, kMulti = 16, kLinkLocalMulti = 32,
                     kIfaceMulti = 64, kGlobal = 128;
  const std::pair<std::string, unsigned> cases[] = {
      {"127.0.0.1", kLoop},
      {"127.255.255.254", kLoop},
      {"::1", kLoop},
      {"::ffff:127.0.0.1", kLoop},
      {"10.1.2.3", kPriv | kGlobal},
      {"172.16.0.1", kPriv | kGlobal},
      {"172.31.255.255", kPriv | kGlobal},
      {"172.15.255.255", kGlobal},
      {"172.32.0.1", kGlobal},
      {"192.168.1.1", kPriv | kGlobal},
      {"192.169.0.1", kGlobal},
      {"::ffff:10.0.0.1", kPriv | kGlobal},
      {"::ffff:192.168.0.1", kPriv | kGlobal},
      {"fc00::1", kPriv | kGlobal},
      {"fdff:ffff::1", kPriv | kGlobal},
      {"fe00::1", kGlobal},
      {"0.0.0.0", kUnspec},
      {"::", kUnspec},
      {"::ffff:0.0.0.0", kUnspec},
      {"169.254.1.1", kLinkLocal},
      {"fe80::1%eth0", kLinkLocal},
      {"febf::1", kLinkLocal},
      {"fec0::1", kGlobal},
      {"224.0.0.1", kMulti | kLinkLocalMulti},
      {"239.1.1.1", kMulti},
      {"ff02::1", kMulti | kLinkLocalMulti},
      {"ff01::1", kMulti | kIfaceMulti},
      {"ff05::1", kMulti},
      {"255.255.255.255", 0},
      {"8.8.8.8", kGlobal},
      {"2001:db8::1", kGlobal},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    IPAddr a = mustParse(in);
    unsigned got = (a.isLoopback() ? kLoop : 0) | (a.isPrivate() ? kPriv : 0) | (a.isUnspecified() ? kUnspec : 0) |
                   (a.isLinkLocalUnicast() ? kLinkLocal : 0) | (a.isMulticast() ? kMulti : 0) |
                   (a.isLinkLocalMulticast() ? kLinkLocalMulti : 0) |
                   (a.isInterfaceLocalMulticast() ? kIfaceMulti : 0) | (a.isGlobalUnicast() ? kGlobal : 0);
    EXPECT_EQ(got, want);
  }
  IPAddr invalid;
  EXPECT_FALSE(invalid.isValid() || invalid.isLoopback() || invalid.isPrivate() || invalid.isUnspecified() ||
               invalid.isGlobalUnicast());
}

TEST(IPAddr, MappedFormsAndZones) {
  IPAddr mapped = mustParse("::ffff:1.2.3.4%eth0");
  EXPECT_TRUE(mapped.is6());
  EXPECT_TRUE(mapped.is4In6());
  EXPECT_FALSE(mapped.is4());
  IPAddr v4 = mapped.unmap();
  EXPECT_TRUE(v4.is4());
  EXPECT_EQ(v4, mustParse("1.2.3.4"));
  EXPECT_EQ(v4.zone(), "");
  EXPECT_NE(mapped.withZone(""), v4);  // same bytes, different family
  EXPECT_EQ(v4.as4(), (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(mapped.as4(), v4.as4());
  EXPECT_EQ(v4.as16(), mapped.as16());
  EXPECT_EQ(IPAddr::from4({1, 2, 3, 4}), v4);
  EXPECT_EQ(v4.withZone("eth0"), v4);
  EXPECT_EQ(mustParse("::1").unmap(), mustParse("::1"));

  // A zone is part of the address; the address-only parser rejects it.
  EXPECT_NE(mustParse("fe80::1%eth0"), mustParse("fe80::1"));
  EXPECT_EQ(mustParse("fe80::1").withZone("eth0"), mustParse("fe80::1%eth0"));
  EXPECT_FALSE(parseIP("fe80::1%eth0"));
  EXPECT_FALSE(parseIP("[::1]"));
  EXPECT_FALSE(parseIP("010.1.1.1"));
  ASSERT_TRUE(parseIP("::1"));
  EXPECT_TRUE(parseIP("::1")->isLoopback());
  ASSERT_TRUE(parseIP("10.1.2.3"));
  EXPECT_TRUE(parseIP("10.1.2.3")->isPrivate());
}

TEST(IPAddr, Ordering) {
  std::vector<IPAddr> got = {mustParse("::ffff:1.2.3.4"), mustParse("::1%b"), mustParse("10.0.0.1"),
                             mustParse("::"),             IPAddr{},           mustParse("::1%a"),
                             mustParse("1.2.3.4"),        mustParse("::1"),   mustParse("2.0.0.0")};
  std::sort(got.begin(), got.end());
  std::vector<std::string> text;
  for (const auto& a : got) text.push_back(a.string());
  EXPECT_EQ(text, (std::vector<std::string>{"invalid IP", "1.2.3.4", "2.0.0.0", "10.0.0.1", "::", "::1", "::1%a",
                                            "::1%b", "::ffff:1.2.3.4"}));
}

}  // namespace
}  // namespace pelwin::base
