// The session rules keep what they read from each flow record between runs.
// A store fed one flow at a time, read after every add as in the live modes,
// must file exactly what a store gets that reads fresh copies of the same
// flows for the first time.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "profile/platform/capture.h"

namespace pelwin::platform {
namespace facts_test {

using capture::Flow;
using diag::Issue;
using testing::Capture;

constexpr std::string_view kSpace = "https://space.example.com/3dspace/";
constexpr std::string_view kSpaceLogin =
    "https://passport.example.com/3dpassport/login?service=https%3A%2F%2Fspace.example.com%2F3dspace%2F";
constexpr std::string_view kSwym = "https://swym.example.com/3dswym/";
constexpr std::string_view kSwymLogin =
    "https://passport.example.com/3dpassport/login?service=https%3A%2F%2Fswym.example.com%2F3dswym%2F";
constexpr std::string_view kDocs = "https://space.example.com/resources/v1/modeler/documents";
constexpr std::string_view kShop = "https://shop.example";

// A working day of one browser on the platform and a shop, with a second
// browser and an imported capture in between. The client address of each
// flow is chosen afterwards (`clientOf`).
Capture mixedDay() {
  Capture c;
  const std::string space(kSpace), spaceLogin(kSpaceLogin), swym(kSwym), swymLogin(kSwymLogin), docs(kDocs),
      shop(kShop);
  // A clean CAS login to the space.
  c.get(space, 302).location(spaceLogin);
  c.get(spaceLogin, 200).resp("Content-Type", "text/html;charset=UTF-8");
  c.add("POST", spaceLogin, 302)
      .location(space + "?ticket=ST-184-jJz0cQkAaEVXrXgb-cas")
      .setCookie("TGC=TGT-92-sQhN4uTw-cas; Path=/3dpassport; Secure; HttpOnly");
  c.get(space + "?ticket=ST-184-jJz0cQkAaEVXrXgb-cas", 302)
      .location(space)
      .setCookie("JSESSIONID=8F1C2A; Path=/3dspace; Secure; HttpOnly");
  c.get(space, 200).cookie("JSESSIONID=8F1C2A");
  // Web-service calls: contexts that switch, one forgotten, one malformed,
  // a CSRF token issued and then left out.
  c.get(space + "resources/v1/application/CSRF", 200)
      .cookie("JSESSIONID=8F1C2A")
      .setCookie("ENO_CSRF_TOKEN=f8d2c1e0; Path=/; Secure");
  c.get(docs, 200).req("SecurityContext", "ctx%3A%3AVPLMProjectLeader.Company.Common%20Space");
  c.get(docs + "/A1", 200);
  c.add("POST", docs, 201).req("SecurityContext", "VPLMViewer.Company.Engineering");
  c.get(docs + "?ctx=VPLMProjectLeader.Company.Common%20Space&tenant=OI1", 200);
  c.get(docs + "/A2", 403).req("SecurityContext", "preferred");
  c.get(docs + "/A3", 200).req("SecurityContext", "VPLMViewer.Company");
  // The swym service never keeps its session: a login loop.
  for (std::string ticket : {"ST-301-a", "ST-302-b", "ST-303-c"}) {
    c.get(swym, 302).location(swymLogin);
    c.get(swymLogin, 302).cookie("TGC=TGT-92-sQhN4uTw-cas").location(swym + "?ticket=" + ticket);
    c.get(swym + "?ticket=" + ticket, 302).location(swym);
  }
  c.get(swym, 302).location(swymLogin);
  // A gateway probe, a service= that drifted, a rejected ticket, a ticket
  // used twice.
  c.get(swym + "api/user", 302).location(swymLogin + "&gateway=true");
  c.get(space + "common/emxNavigator.jsp", 302)
      .location("https://passport.example.com/3dpassport/login?service=https%3A%2F%2Fspace.example.com%3A443%2F3dspace"
                "%2Fcommon%2FemxNavigator.jsp");
  c.get(space + "common/emxNavigator.jsp?ticket=ST-77-q", 302).location(spaceLogin);
  c.get(space + "?ticket=ST-184-jJz0cQkAaEVXrXgb-cas", 200);
  // The shop: a session id that changes, two backends, cookies set without
  // Secure on every page, one name on two paths, a Domain of another site,
  // redirects that go round in circles.
  for (int i = 0; i < 6; ++i) {
    c.get(shop + "/catalog/item/" + std::to_string(i) + "?page=2", 200)
        .cookie("JSESSIONID=node" + std::to_string(i / 4) + "; sid=abc")
        .setCookie("pref=1; SameSite=None")
        .setCookie(i % 2 == 0 ? "sid=abc; Path=/" : "sid=abc; Path=/catalog; Secure");
  }
  c.get(shop + "/cart", 200).setCookie("ad=1; Domain=tracker.example; Secure");
  c.get(shop + "/account?tab=orders", 302).location("/account");
  c.get(shop + "/checkout", 302).location("http://shop.example/checkout?token=T1");
  for (int i = 0; i < 3; ++i) c.get(shop + "/loop", 302).location("/loop?n=" + std::to_string(i));
  c.get(shop + "/internal", 301).location("http://10.1.2.3/admin?ticket=ST-9");
  // An imported page view without cookies.
  for (int i = 0; i < 3; ++i) c.get("https://docs.example/page/" + std::to_string(i), 200);
  // More of the platform after the shop.
  c.get(docs + "/A4", 200).req("SecurityContext", "VPLMProjectLeader.Company.Common%20Space");
  c.get(space, 302).location(spaceLogin);
  c.get(space + "?ticket=ST-500-z", 200);
  c.get(space + "?ticket=ST-500-z", 200);
  return c;
}

// The browser of the shop, the imported capture, and the platform's user.
std::string clientOf(const Flow& f) {
  const std::string host = f.Req.URL ? f.Req.URL->host : std::string();
  if (host == "shop.example") return "10.0.0.9";
  if (host == "docs.example") return "";
  return "10.20.30.40";
}

std::vector<std::shared_ptr<Flow>> dayFlows() {
  std::vector<std::shared_ptr<Flow>> out;
  for (const FlowPtr& f : mixedDay().flows()) {
    auto r = std::make_shared<Flow>(*f);
    r->ClientIP = clientOf(*r);
    r->ServerIP = r->ID % 3 == 0 ? "192.0.2.2" : "192.0.2.1";
    out.push_back(r);
  }
  // A flow whose number collides with one still held gets a new one.
  auto dup = std::make_shared<Flow>(*out[20]);
  out.insert(out.begin() + 30, dup);
  return out;
}

base::Time noon() { return base::Time::fromUnix(1700000000, 0); }

// A store of `capacity` that adds fresh copies of the first `n` flows.
std::vector<Issue> freshReading(const std::vector<std::shared_ptr<Flow>>& flows, size_t n, int capacity) {
  store::Store st(capacity, noon);
  for (size_t i = 0; i < n; ++i) st.Add(Flow(*flows[i]));
  return st.Snapshot().Issues;
}

TEST(RememberedFacts, EveryAddMatchesAFreshReading) {
  rules::RegisterAll();
  const std::vector<std::shared_ptr<Flow>> flows = dayFlows();
  // Small enough that the oldest flows leave while the day goes on.
  const int capacity = static_cast<int>(flows.size()) - 12;
  store::Store st(capacity, noon);
  std::set<std::string> seen;
  for (size_t n = 1; n <= flows.size(); ++n) {
    st.Add(std::make_shared<Flow>(*flows[n - 1]));
    std::vector<Issue> issues = st.Snapshot().Issues;
    ASSERT_EQ(issues, freshReading(flows, n, capacity)) << "after flow " << n;
    for (const Issue& i : issues) seen.insert(i.Code);
  }

  // The day exercises every session rule and most of their findings.
  for (const char* code :
       {"affinity.flip", "cookie.jar-mismatch", "cookie.domain-mismatch", "cookie.samesite-none-insecure",
        "cookie.missing-secure", "cookie.shadow", "cookie.har-degraded", "redirect.loop", "cas.gateway-bounce",
        "cas.service-url-mismatch", "cas.ticket-replay", "cas.redirect-loop", "cas.ticket-validation-failed",
        "cas.login-bounce", "ctx.missing", "ctx.switch", "ctx.malformed", "csrf.missing-token"}) {
    EXPECT_TRUE(seen.contains(code)) << code;
  }

  // Rebuilds re-read the records they already know.
  const std::vector<int64_t> drop = {1, 14, 20, 40};
  EXPECT_GT(st.Remove(drop), 0);
  std::vector<std::shared_ptr<Flow>> kept;
  for (const FlowPtr& f : st.Snapshot().Flows) kept.push_back(std::make_shared<Flow>(*f));
  const std::vector<Issue> removed = st.Snapshot().Issues;
  EXPECT_EQ(removed, freshReading(kept, kept.size(), capacity));
  st.Reanalyze();
  EXPECT_EQ(st.Snapshot().Issues, removed);
}

}  // namespace
}  // namespace pelwin::platform
