// IP addresses as values: parsed strictly (no leading zeros in IPv4, no
// shortcuts such as "10.1"), printed in one canonical form (RFC 5952 for
// IPv6), classified by the well-known ranges.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pelwin::base {

// An IPv4 or IPv6 address, with an optional zone for IPv6. The default value
// is the invalid address, which is neither 4 nor 6 and classifies as nothing.
//
// An IPv4-mapped IPv6 address (::ffff:1.2.3.4) stays IPv6 for is4/is6,
// printing and comparison, but every classification below looks at the IPv4
// address inside it: ::ffff:127.0.0.1 is a loopback address, ::ffff:10.0.0.1
// a private one. Callers that want IPv4 proper call unmap().
class IPAddr {
 public:
  IPAddr() = default;
  static IPAddr from4(const std::array<uint8_t, 4>& b);
  static IPAddr from16(const std::array<uint8_t, 16>& b);

  bool isValid() const { return bits_ != 0; }
  bool is4() const { return bits_ == 32; }
  bool is6() const { return bits_ == 128; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool is4In6() const;
  // The IPv4 address inside an IPv4-mapped one (its zone dropped); any other
  // address unchanged.
  IPAddr unmap() const;
  // 32, 128, or 0 for the invalid address.
  int bitLen() const { return bits_; }

  // The zone of an IPv6 address ("eth0" in fe80::1%eth0), empty otherwise.
  const std::string& zone() const { return zone_; }
  // The same address with `zone`; an IPv4 or invalid address stays as it is.
  IPAddr withZone(std::string_view zone) const;

  // The four bytes of an IPv4 or IPv4-mapped address (zeros otherwise).
  std::array<uint8_t, 4> as4() const;
  // The sixteen bytes; IPv4 in its mapped form.
  const std::array<uint8_t, 16>& as16() const { return bytes_; }

  bool isLoopback() const;          // 127.0.0.0/8, ::1
  bool isPrivate() const;           // 10/8, 172.16/12, 192.168/16, fc00::/7
  bool isUnspecified() const;       // 0.0.0.0, :: (without a zone)
  bool isLinkLocalUnicast() const;  // 169.254/16, fe80::/10
  bool isMulticast() const;         // 224.0.0.0/4, ff00::/8
  bool isLinkLocalMulticast() const;       // 224.0.0.0/24, ff02::/16
  bool isInterfaceLocalMulticast() const;  // ff01::/16
  // Not unspecified, loopback, multicast, link-local or the IPv4 broadcast
  // address. Private addresses count as global unicast.
  bool isGlobalUnicast() const;

  // "1.2.3.4", "2001:db8::1", "::ffff:1.2.3.4", "fe80::1%eth0"; "invalid IP"
  // for the invalid address.
  std::string string() const;

  // Invalid first, then IPv4, then IPv6; within one family by address,
  // then by zone.
  std::strong_ordering operator<=>(const IPAddr& o) const;
  bool operator==(const IPAddr& o) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};  // IPv4 kept in its mapped form
  uint8_t bits_ = 0;
  std::string zone_;
};

// Parses "1.2.3.4", "2001:db8::1", "::ffff:1.2.3.4" or "fe80::1%eth0".
// Errors read `ParseAddr("<text>"): <reason>`.
Result<IPAddr> parseAddr(std::string_view s);

// Like parseAddr, but an address with a zone does not count: the form an
// address takes in a host name or a header.
std::optional<IPAddr> parseIP(std::string_view s);

}  // namespace pelwin::base
