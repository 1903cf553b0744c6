// HTTP cookies as browsers and Go's net/http read them: Set-Cookie lines
// (RFC 6265 section 5.2, lenient where servers are sloppy) and request
// Cookie headers (strict, or lenient as a server reads them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace pelwin::base {

enum class SameSite {
  kUnset,    // no SameSite attribute
  kDefault,  // a bare "SameSite" or one with an unknown value
  kLax,
  kStrict,
  kNone,
};

struct Cookie {
  std::string name;
  std::string value;
  bool quoted = false;  // the value was written inside double quotes

  std::string path;         // as sent, not checked
  std::string domain;       // as sent, not checked; empty when absent or empty
  Time expires;             // zero when absent or unparsable
  std::string raw_expires;  // the Expires text as sent, even when unparsable
  // 0: no Max-Age; negative: delete now (Max-Age=0 or below); positive:
  // lifetime in seconds.
  int64_t max_age = 0;
  bool secure = false;
  bool http_only = false;
  SameSite same_site = SameSite::kUnset;
  bool partitioned = false;
  std::string raw;                    // the whole Set-Cookie line
  std::vector<std::string> unparsed;  // attributes not understood, as written

  bool operator==(const Cookie&) const = default;
};

// One Set-Cookie header value. Fails on a blank line, a first part without
// "=", a name that is not a token or a value with a byte outside 0x20-0x7E
// (or one of `"` `;` `\`); a bad attribute never fails the line.
Result<Cookie> parseSetCookie(std::string_view line);

// One request Cookie header value, strictly: the whole line fails on a part
// without "=" (a trailing ";" makes one), an invalid name or value. This is
// the reading to use when judging what a client sent.
Result<std::vector<Cookie>> parseCookieHeader(std::string_view line);

// One request Cookie header value as a server reads it: bad parts are
// skipped and the rest kept, names are trimmed, a part without "=" is a
// name with an empty value.
std::vector<Cookie> readCookies(std::string_view line);

// "name=value" as it goes into a request Cookie header: bytes not allowed in
// a value are dropped, and the value is quoted when it was quoted or holds a
// space or a comma. Empty for a name that is not a token.
std::string cookieString(const Cookie& c);

}  // namespace pelwin::base
