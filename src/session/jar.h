// An RFC 6265 cookie jar with the rules of Go's net/http/cookiejar and no
// public-suffix list: a server may set a cookie for any parent domain of
// its host, a bare top-level name included. What the jar hands back for a
// URL is what a browser following those rules would send, so it can be set
// against what a client actually sent.
//
// Hosts are compared lower-cased, without port or trailing dot, with each
// non-ASCII label turned into Punycode as it stands (no further IDNA
// mapping); a host that cannot be read (a bad port form, a label the
// encoder refuses, more than 253 bytes or a label of more than 63, counted
// as written) neither stores nor receives cookies.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/cookie.h"
#include "base/time.h"
#include "base/url.h"

namespace pelwin::session {

class Jar {
 public:
  using Clock = std::function<base::Time()>;

  // Expiry is judged, and Max-Age counted, against `clock`.
  explicit Jar(Clock clock = base::Time::now);

  // Stores the cookies of a response from `u` (only its scheme, host and
  // path count). URLs other than http and https are ignored, and so is each
  // cookie whose Domain the host may not set. An expired cookie, or one
  // with a negative max_age, deletes the stored one it names.
  void setCookies(const base::Url& u, std::span<const base::Cookie> cookies);

  // The cookies to send to `u`, names, values and quoting only, longest
  // path first, then in order of creation. Drops expired cookies on the
  // way, so it is not const.
  std::vector<base::Cookie> cookies(const base::Url& u);

 private:
  struct Entry {
    std::string name;
    std::string value;
    bool quoted = false;
    std::string domain;
    std::string path;
    base::SameSite same_site = base::SameSite::kUnset;
    bool secure = false;
    bool http_only = false;
    bool persistent = false;
    bool host_only = false;
    base::Time expires;
    base::Time creation;
    uint64_t seq = 0;  // orders cookies created at the same instant
  };

  Clock clock_;
  // Keyed by the last two labels of the setting host, then by
  // "domain;path;name".
  std::map<std::string, std::map<std::string, Entry>> entries_;
  uint64_t next_seq_ = 0;
};

}  // namespace pelwin::session
