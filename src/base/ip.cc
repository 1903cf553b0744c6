#include "base/ip.h"

#include <cstring>

#include "base/quote.h"

namespace pelwin::base {
namespace {

Error addrError(std::string_view in, std::string_view msg, std::string_view at = {}) {
  std::string text = "ParseAddr(" + quote(in) + "): " + std::string(msg);
  if (!at.empty()) text += " (at " + quote(at) + ")";
  return Error(std::move(text));
}

// Parses in[off, end) as dotted decimal into fields[0..3]; errors quote the
// whole of `in`, which may be an IPv6 address with the IPv4 part at its end.
Result<void> parseIPv4Fields(std::string_view in, size_t off, size_t end, uint8_t* fields) {
  int val = 0;
  int pos = 0;
  int dig_len = 0;
  std::string_view s = in.substr(off, end - off);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      // A leading zero reads as octal elsewhere; refuse to guess.
      if (dig_len == 1 && val == 0) return base::fail(addrError(in, "IPv4 field has octet with leading zero"));
      val = val * 10 + (c - '0');
      ++dig_len;
      if (val > 255) return base::fail(addrError(in, "IPv4 field has value >255"));
    } else if (c == '.') {
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.') {
        return base::fail(addrError(in, "IPv4 field must have at least one digit", s.substr(i)));
      }
      if (pos == 3) return base::fail(addrError(in, "IPv4 address too long"));
      fields[pos++] = static_cast<uint8_t>(val);
      val = 0;
      dig_len = 0;
    } else {
      return base::fail(addrError(in, "unexpected character", s.substr(i)));
    }
  }
  if (pos < 3) return base::fail(addrError(in, "IPv4 address too short"));
  fields[3] = static_cast<uint8_t>(val);
  return {};
}

Result<IPAddr> parseIPv4(std::string_view s) {
  std::array<uint8_t, 4> f{};
  if (auto r = parseIPv4Fields(s, 0, s.size(), f.data()); !r) return base::fail(r.error());
  return IPAddr::from4(f);
}

Result<IPAddr> parseIPv6(std::string_view in) {
  std::string_view s = in;
  std::string_view zone;
  if (size_t pct = s.find('%'); pct != std::string_view::npos) {
    zone = s.substr(pct + 1);
    s = s.substr(0, pct);
    if (zone.empty()) return base::fail(addrError(in, "zone must be a non-empty string"));
  }

  std::array<uint8_t, 16> ip{};
  int ellipsis = -1;  // where "::" stands, as a byte index into ip

  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s = s.substr(2);
    if (s.empty()) return IPAddr::from16(ip).withZone(zone);
  }

  int i = 0;
  while (i < 16) {
    size_t off = 0;
    uint32_t acc = 0;
    for (; off < s.size(); ++off) {
      char c = s[off];
      if (c >= '0' && c <= '9') {
        acc = (acc << 4) + static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        acc = (acc << 4) + static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        acc = (acc << 4) + static_cast<uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      if (off > 3) {
        return base::fail(addrError(in, "each colon-separated field must have at most 4 hex digits", s));
      }
      if (acc > 0xFFFF) return base::fail(addrError(in, "IPv6 field has value >=2^16", s));
    }
    if (off == 0) {
      return base::fail(addrError(in, "each colon-separated field must have at least one digit", s));
    }

    if (off < s.size() && s[off] == '.') {
      // The field just read starts an IPv4 address that ends the text.
      if (ellipsis < 0 && i != 12) {
        return base::fail(
            addrError(in, "embedded IPv4 address must replace the final 2 fields of the address", s));
      }
      if (i + 4 > 16) {
        return base::fail(
            addrError(in, "too many hex fields to fit an embedded IPv4 at the end of the address", s));
      }
      size_t end = in.size();
      if (!zone.empty()) end -= zone.size() + 1;
      if (auto r = parseIPv4Fields(in, end - s.size(), end, ip.data() + i); !r) return base::fail(r.error());
      s = {};
      i += 4;
      break;
    }

    ip[i] = static_cast<uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<uint8_t>(acc);
    i += 2;

    s = s.substr(off);
    if (s.empty()) break;
    if (s[0] != ':') return base::fail(addrError(in, "unexpected character, want colon", s));
    if (s.size() == 1) return base::fail(addrError(in, "colon must be followed by more characters", s));
    s = s.substr(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return base::fail(addrError(in, "multiple :: in address", s));
      ellipsis = i;
      s = s.substr(1);
      if (s.empty()) break;
    }
  }

  if (!s.empty()) return base::fail(addrError(in, "trailing garbage after address", s));

  if (i < 16) {
    if (ellipsis < 0) return base::fail(addrError(in, "address string too short"));
    int n = 16 - i;
    for (int j = i - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
    std::memset(ip.data() + ellipsis, 0, static_cast<size_t>(n));
  } else if (ellipsis >= 0) {
    return base::fail(addrError(in, "the :: must expand to at least one field of zeros"));
  }
  return IPAddr::from16(ip).withZone(zone);
}

constexpr std::array<uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

uint16_t group(const std::array<uint8_t, 16>& b, int i) {
  return static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
}

void appendDotted(std::string& out, const uint8_t* b) {
  out += fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

}  // namespace

IPAddr IPAddr::from4(const std::array<uint8_t, 4>& b) {
  IPAddr a;
  std::memcpy(a.bytes_.data(), kMappedPrefix.data(), kMappedPrefix.size());
  std::memcpy(a.bytes_.data() + 12, b.data(), 4);
  a.bits_ = 32;
  return a;
}

IPAddr IPAddr::from16(const std::array<uint8_t, 16>& b) {
  IPAddr a;
  a.bytes_ = b;
  a.bits_ = 128;
  return a;
}

bool IPAddr::is4In6() const {
  return is6() && std::memcmp(bytes_.data(), kMappedPrefix.data(), kMappedPrefix.size()) == 0;
}

IPAddr IPAddr::unmap() const {
  if (!is4In6()) return *this;
  return from4({bytes_[12], bytes_[13], bytes_[14], bytes_[15]});
}

IPAddr IPAddr::withZone(std::string_view zone) const {
  if (!is6()) return *this;
  IPAddr a = *this;
  a.zone_ = std::string(zone);
  return a;
}

std::array<uint8_t, 4> IPAddr::as4() const {
  if (is4() || is4In6()) return {bytes_[12], bytes_[13], bytes_[14], bytes_[15]};
  return {};
}

bool IPAddr::isLoopback() const {
  IPAddr ip = unmap();
  if (ip.is4()) return ip.bytes_[12] == 127;
  if (ip.is6()) {
    static constexpr std::array<uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return ip.bytes_ == kLoopback;
  }
  return false;
}

bool IPAddr::isPrivate() const {
  IPAddr ip = unmap();
  if (ip.is4()) {
    uint8_t a = ip.bytes_[12];
    uint8_t b = ip.bytes_[13];
    return a == 10 || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168);
  }
  if (ip.is6()) return (ip.bytes_[0] & 0xFE) == 0xFC;
  return false;
}

bool IPAddr::isUnspecified() const {
  IPAddr ip = unmap();
  if (!ip.isValid() || !ip.zone_.empty()) return false;
  if (ip.is4()) return ip.bytes_[12] == 0 && ip.bytes_[13] == 0 && ip.bytes_[14] == 0 && ip.bytes_[15] == 0;
  return ip.bytes_ == std::array<uint8_t, 16>{};
}

bool IPAddr::isLinkLocalUnicast() const {
  IPAddr ip = unmap();
  if (ip.is4()) return ip.bytes_[12] == 169 && ip.bytes_[13] == 254;
  if (ip.is6()) return (group(ip.bytes_, 0) & 0xFFC0) == 0xFE80;
  return false;
}

bool IPAddr::isMulticast() const {
  IPAddr ip = unmap();
  if (ip.is4()) return (ip.bytes_[12] & 0xF0) == 0xE0;
  if (ip.is6()) return ip.bytes_[0] == 0xFF;
  return false;
}

bool IPAddr::isLinkLocalMulticast() const {
  IPAddr ip = unmap();
  if (ip.is4()) return ip.bytes_[12] == 224 && ip.bytes_[13] == 0 && ip.bytes_[14] == 0;
  if (ip.is6()) return (group(ip.bytes_, 0) & 0xFF0F) == 0xFF02;
  return false;
}

bool IPAddr::isInterfaceLocalMulticast() const {
  // IPv4 has no such scope, and neither has a mapped IPv4 address.
  return is6() && !is4In6() && (group(bytes_, 0) & 0xFF0F) == 0xFF01;
}

bool IPAddr::isGlobalUnicast() const {
  IPAddr ip = unmap();
  if (!ip.isValid()) return false;
  if (ip.is4()) {
    auto b = ip.as4();
    bool broadcast = b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255;
    if (broadcast || ip.isUnspecified()) return false;
  } else if (ip.bytes_ == std::array<uint8_t, 16>{} && ip.zone_.empty()) {
    return false;
  }
  return !ip.isLoopback() && !ip.isMulticast() && !ip.isLinkLocalUnicast();
}

std::string IPAddr::string() const {
  std::string out;
  if (!isValid()) return "invalid IP";
  if (is4()) {
    appendDotted(out, bytes_.data() + 12);
    return out;
  }
  if (is4In6()) {
    out = "::ffff:";
    appendDotted(out, bytes_.data() + 12);
  } else {
    // RFC 5952: the longest run of two or more zero groups, the first of
    // equal ones, becomes "::"; hex digits in lower case without leading
    // zeros.
    int zero_start = -1;
    int zero_len = 0;
    for (int i = 0; i < 8; ++i) {
      int j = i;
      while (j < 8 && group(bytes_, j) == 0) ++j;
      if (j - i >= 2 && j - i > zero_len) {
        zero_start = i;
        zero_len = j - i;
      }
    }
    for (int i = 0; i < 8; ++i) {
      if (i == zero_start) {
        out += "::";
        i += zero_len;
        if (i >= 8) break;
      } else if (i > 0) {
        out.push_back(':');
      }
      out += fmt::format("{:x}", group(bytes_, i));
    }
  }
  if (!zone_.empty()) {
    out.push_back('%');
    out += zone_;
  }
  return out;
}

std::strong_ordering IPAddr::operator<=>(const IPAddr& o) const {
  if (auto c = bits_ <=> o.bits_; c != 0) return c;
  if (int c = std::memcmp(bytes_.data(), o.bytes_.data(), bytes_.size()); c != 0) {
    return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return zone_ <=> o.zone_;
}

Result<IPAddr> parseAddr(std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '.':
        return parseIPv4(s);
      case ':':
        return parseIPv6(s);
      case '%':
        // Most likely a zone whose address is missing.
        return base::fail(addrError(s, "missing IPv6 address"));
      default:
        break;
    }
  }
  return base::fail(addrError(s, "unable to parse IP"));
}

std::optional<IPAddr> parseIP(std::string_view s) {
  auto a = parseAddr(s);
  if (!a || !a->zone().empty()) return std::nullopt;
  return std::move(*a);
}

}  // namespace pelwin::base
