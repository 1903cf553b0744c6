// Set-Cookie lines, Cookie headers and the jar. The input is the URL that
// sets the cookies, the URL that asks for them, then one Set-Cookie line
// per line. The jar only ever hands back cookies it was given, and a
// cookie line the strict reader takes is one the lenient reader takes too.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/cookie.h"
#include "base/url.h"
#include "fuzz.h"
#include "session/jar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelwin;
  auto lines = fuzz::split(fuzz::text(data, size), '\n', 64);
  if (lines.size() < 3) return 0;
  auto from = base::Url::parse(lines[0]);
  auto to = base::Url::parse(lines[1]);

  std::vector<base::Cookie> cookies;
  std::set<std::pair<std::string, std::string>> given;
  for (size_t i = 2; i < lines.size(); ++i) {
    if (auto c = base::parseSetCookie(lines[i])) {
      (void)base::cookieString(*c);
      given.emplace(c->name, c->value);
      cookies.push_back(std::move(*c));
    }
    auto strict = base::parseCookieHeader(lines[i]);
    std::vector<base::Cookie> lenient = base::readCookies(lines[i]);
    if (strict) {
      fuzz::check(lenient.size() == strict->size(), "the lenient reader keeps what the strict one takes", lines[i]);
      for (size_t k = 0; k < strict->size(); ++k) {
        fuzz::check((*strict)[k].name == lenient[k].name && (*strict)[k].value == lenient[k].value,
                    "both readers read a good line alike", lines[i]);
      }
    }
  }

  // A clock that stands still keeps the run repeatable.
  const base::Time now = base::Time::fromUnix(1'700'000'000, 0);
  session::Jar jar([now] { return now; });
  if (from) jar.setCookies(*from, cookies);
  for (const auto* u : {&from, &to}) {
    if (!*u) continue;
    for (const base::Cookie& c : jar.cookies(**u)) {
      fuzz::check(given.contains({c.name, c.value}), "the jar hands back only cookies it was given", c.name, c.value);
    }
  }
  return 0;
}
