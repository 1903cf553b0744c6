#include "ui/model/fit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace pelwin::ui {
namespace fit_test {

using Pair = std::pair<std::string, std::string>;

size_t chars(std::string_view s) { return base::utf8::runeCount(s); }

TEST(Fit, ElideByCodePoints) {
  struct Case {
    std::string s;
    int n;
    std::string end, middle;
  };
  const std::string name25 = "X-Correlation-Request-Ids";  // 25 characters
  const std::vector<Case> cases = {
      {"abcdef", 6, "abcdef", "abcdef"},
      {"abcdef", 5, "abcd…", "ab…ef"},
      {"abcdef", 4, "abc…", "a…ef"},  // even budget: the tail keeps one more
      {"abcdef", 3, "ab…", "a…f"},
      {"abcdef", 2, "a…", "…f"},
      {"abcdef", 1, "…", "…"},
      {"abcdef", 0, "", ""},
      {"abcdef", -3, "", ""},
      {"", 0, "", ""},
      {"", -1, "", ""},
      {name25, 19, "X-Correlation-Requ…", "X-Correla…quest-Ids"},
      // Multi-byte and wide characters count once each.
      {"größenänderung", 7, "größen…", "grö…ung"},
      {"日本語のテキスト", 5, "日本語の…", "日本…スト"},
      {"😀😃😄😁", 3, "😀😃…", "😀…😁"},
      {"日本", 2, "日本", "日本"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(elideEnd(c.s, c.n), c.end) << c.s << " " << c.n;
    EXPECT_EQ(elideMiddle(c.s, c.n), c.middle) << c.s << " " << c.n;
  }
  EXPECT_EQ(chars(elideMiddle(name25, 19)), 19u);
}

TEST(Fit, PathFormsAndShortHosts) {
  struct Form {
    std::string path;
    std::vector<std::string> forms;
  };
  const std::vector<Form> forms = {
      {"/api/shop/users/42/orders", {"/api/…/orders", "/…/orders"}},
      {"/a/b", {"/…/b"}},
      {"/a/b/c/", {"/a/…/c/", "/…/c/"}},
      {"/index.html", {}},
      {"/", {}},
      {"", {}},
      {"//a//b", {"/a/…/b", "/…/b"}},  // inner empty parts count
      {"/写真/日本/猫.png", {"/写真/…/猫.png", "/…/猫.png"}},
  };
  for (const auto& f : forms) EXPECT_EQ(pathForms(f.path), f.forms) << f.path;

  struct Host {
    std::string host, want;
  };
  const std::vector<Host> hosts = {
      {"shop.example.com", "shop…"},
      {"10.0.0.1:8080", "10…"},
      {"localhost:8080", "localhost:8080"},
      {"a.b", "a.b"},      // one byte after the dot
      {"a.bc", "a…"},
      {".example", ".example"},  // dot first
      {"[2001:db8::1]:443", "[2001:db8::1]:443"},
      {"[::ffff:10.0.0.1]", "[::ffff:10…"},
      {"bücher.example", "bücher…"},
      {"", ""},
  };
  for (const auto& h : hosts) EXPECT_EQ(shortHost(h.host), h.want) << h.host;
}

TEST(Fit, ResourceBudgets) {
  const std::string host = "api.example.com";       // 15 characters
  const std::string path = "/ab/users/42/orders";   // 19 characters
  auto want = [&](int budget) -> Pair {
    if (budget >= 34) return {host, path};
    if (budget >= 27) return {host, "/ab/…/orders"};
    if (budget >= 24) return {host, "/…/orders"};
    if (budget == 23) return {"api…", path};
    if (budget >= 16) return {"api…", "/ab/…/orders"};
    if (budget >= 13) return {"api…", "/…/orders"};
    if (budget == 12) return {"api…", "/…/…ders"};
    if (budget == 11) return {"api…", "/…/…ers"};
    if (budget == 10) return {"api…", "/……ers"};
    return {elideEnd(host, budget), ""};
  };
  for (int budget = -1; budget <= 40; ++budget) {
    EXPECT_EQ(fitResource(host, path, budget), want(budget)) << budget;
  }
  EXPECT_EQ(fitResource(host, path, 9), Pair("api.exam…", ""));
  EXPECT_EQ(fitResource(host, path, 0), Pair("", ""));

  struct Case {
    std::string host, path;
    int budget;
    Pair want;
  };
  const std::vector<Case> cases = {
      // No dot: the short host is the host, and the cut starts from it.
      {"localhost:8080", "/a/b/c", 10, {"local…", "/…/c"}},
      // One segment has no forms: the short host with the path, then the
      // path itself is cut.
      {"www.example.org", "/index.html", 15, {"www…", "/index.html"}},
      {"www.example.org", "/index.html", 14, {"www…", "/ind….html"}},
      {"www.example.org", "/index.html", 9, {"www.exam…", ""}},
      {"[2001:db8::1]:8443", "/v1/items", 20, {"[2001:db8::…", "/…/items"}},
      {"[2001:db8::1]:8443", "/v1/items/7", 16, {"[2001:db8::…", "/…/7"}},
      {"bücher.example", "/写真/日本/猫.png", 18, {"bücher…", "/写真/…/猫.png"}},
      {"bücher.example", "/写真/日本/猫.png", 3, {"bü…", ""}},
      {"a.example", "/x", 2, {"a…", ""}},
      {"a.example", "/x", 1, {"…", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(fitResource(c.host, c.path, c.budget), c.want) << c.host << c.path << c.budget;
}

TEST(Fit, LeadStaysWholeWhileItFits) {
  struct Case {
    std::string lead, rest;
    int budget;
    Pair want;
  };
  const std::string host20 = "images.cdn.example.c";  // 20 characters
  const std::string query = "/search?q=a+very+long+query+string&page=2&sort=desc";
  const std::vector<Case> cases = {
      {host20, "/x", 20, {host20, ""}},
      {host20, "/x", 19, {"images.cdn.example…", ""}},
      {host20, "/x", 22, {host20, "/x"}},
      {host20, "/xy", 22, {host20, "/…"}},
      {"api.example.com", query, 40, {"api.example.com", "/search?q=a+very+long+qu…"}},
      {"bücher.example", "/写真?q=猫", 21, {"bücher.example", "/写真?q=猫"}},
      {"bücher.example", "/写真?q=猫", 20, {"bücher.example", "/写真?q…"}},
      {"[::1]:8080", "/", 3, {"[:…", ""}},
      {"[::1]:8080", "/", 0, {"", ""}},
      {"", "abcdef", 5, {"", "abcd…"}},
      {"", "abcdef", 0, {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(fitLead(c.lead, c.rest, c.budget), c.want) << c.lead << c.rest << c.budget;
}

// Whatever the texts, what comes back never takes more than the budget.
TEST(Fit, ResultsStayWithinTheBudget) {
  const std::vector<Pair> inputs = {
      {"api.example.com", "/ab/users/42/orders"},
      {"[2001:db8:85a3::8a2e:370:7334]:443", "/a/b/c/"},
      {"bücher.example", "/写真/日本/猫.png"},
      {"x", "/very/long/path/with/many/segments/and/a/file.tar.gz"},
      {"", ""},
  };
  for (const auto& [h, p] : inputs) {
    for (int budget = 0; budget <= 60; ++budget) {
      auto [rh, rp] = fitResource(h, p, budget);
      EXPECT_LE(chars(rh) + chars(rp), static_cast<size_t>(budget)) << h << p << budget;
      auto [lh, lp] = fitLead(h, p, budget);
      EXPECT_LE(chars(lh) + chars(lp), static_cast<size_t>(budget)) << h << p << budget;
    }
  }
}

TEST(Fit, MonoRunesIsWidthOverTheWidthOfZero) {
  EXPECT_EQ(monoRunes(7, 70), 10);
  EXPECT_EQ(monoRunes(7, 69.9), 9);
  EXPECT_EQ(monoRunes(7.5, 7), 0);
  EXPECT_EQ(monoRunes(7, 0), 0);
  EXPECT_EQ(monoRunes(0, 100), 0);  // a "0" of no width
  EXPECT_EQ(monoRunes(-1, 100), 0);
  EXPECT_EQ(monoRunes(std::nan(""), 100), 0);
  EXPECT_EQ(monoRunes(1e-300, 1e10), INT_MAX);
}

}  // namespace
}  // namespace pelwin::ui
