// URLs: the text form of every URL that parses, and of every resolution of
// one reference against another, parses again to the same URL and prints
// as itself. The input is a base and a reference separated by a line feed.
#include "base/url.h"
#include "fuzz.h"
#include "support/url.h"

namespace {

using pelwin::base::Url;
using namespace pelwin;

// Saved files read every URL back as a reference, also one that was read
// as a request target. Such a target may have a "#" in its query or opaque
// part, which a reference reads as the start of a fragment: those are left
// out.
void roundTrip(const Url& u, std::string_view from) {
  if (u.raw_query.find('#') != std::string::npos || u.opaque.find('#') != std::string::npos) return;
  std::string text = u.string();
  auto back = Url::parse(text);
  fuzz::check(back.has_value(), "the text form parses", from, text);
  fuzz::check(testing::sameURL(u, *back), "the text form parses to the same URL", from, text);
  fuzz::check(back->string() == text, "the text form prints as itself", text, back->string());
  // What the query and the request line make of it must not fail either.
  (void)back->query();
  (void)back->requestURI();
  (void)back->hostname();
  (void)back->port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split(fuzz::text(data, size), '\n', 2);
  auto base = Url::parse(parts[0]);
  if (base) roundTrip(*base, parts[0]);
  if (auto req = Url::parseRequestURI(parts[0])) roundTrip(*req, parts[0]);
  if (parts.size() < 2) return 0;
  auto ref = Url::parse(parts[1]);
  if (ref) roundTrip(*ref, parts[1]);
  if (base && ref) roundTrip(base->resolveReference(*ref), std::string(parts[0]) + " + " + std::string(parts[1]));
  (void)base::parseQuery(parts[1]);
  (void)base::splitHostPort(parts[1]);
  if (auto p = base::pathUnescape(parts[1])) {
    auto back = base::pathUnescape(base::pathEscape(*p));
    fuzz::check(back && *back == *p, "path escaping reads back", parts[1]);
  }
  if (auto q = base::queryUnescape(parts[1])) {
    auto back = base::queryUnescape(base::queryEscape(*q));
    fuzz::check(back && *back == *q, "query escaping reads back", parts[1]);
  }
  return 0;
}
