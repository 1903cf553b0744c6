// The one check per desktop start for a newer release: a small plain-text
// file on the maker's site holds the latest release number. The check is
// silent; any failure just means there is nothing to offer.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pelwin::update {

// "https://<release host>/latest.txt"; the host is a build setting.
std::string ReleaseURL();

// How the release client reaches the site. The defaults are the product's;
// tests point it elsewhere.
struct Config {
  std::string url = ReleaseURL();
  // For the whole exchange: connection, request, response and body.
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);
  // PEM roots trusted beside the system's.
  std::vector<std::string> extraRoots;
};

// The release number the file at `url` holds. The request never goes
// through a proxy (the system's may point at this very program), and at
// most 64 bytes of the answer are read. `stop` ends it early.
base::Result<std::string> Latest(std::stop_token stop, const std::string& url, const Config& cfg = {});

// Whether `a` is a later release than `b`; both must be three dot-separated
// runs of digits, compared as numbers.
bool Newer(std::string_view a, std::string_view b);

// The newer release found at cfg.url, or "" when there is none or anything
// failed.
std::string Check(std::stop_token stop, const Config& cfg = {});

}  // namespace pelwin::update
