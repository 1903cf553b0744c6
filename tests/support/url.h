// Whether two URLs are the same value: every part as it reads, leaving
// out the written forms (raw_path, raw_fragment) and the omitted-host mark
// that only say how it was written.
#pragma once

#include "base/url.h"

namespace pelwin::testing {

inline bool sameURL(const base::Url& a, const base::Url& b) {
  return a.scheme == b.scheme && a.opaque == b.opaque && a.user == b.user && a.host == b.host && a.path == b.path &&
         a.raw_query == b.raw_query && a.force_query == b.force_query && a.fragment == b.fragment;
}

}  // namespace pelwin::testing
