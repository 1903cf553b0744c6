// CAS logins as browsers really go through them, run through a store with
// every rule registered, and the timeline the window draws for each.

#include <gtest/gtest.h>

#include "profile/platform/capture.h"
#include "profile/platform/platform.h"

namespace pelwin::platform {
namespace cas_test {

using diag::Issue;
using testing::Capture;

constexpr std::string_view kSpace = "https://space.example.com/3dspace/";
constexpr std::string_view kSpaceLogin =
    "https://passport.example.com/3dpassport/login?service=https%3A%2F%2Fspace.example.com%2F3dspace%2F";

// The fixed parts of each finding, written out once.
Issue loginBounce(int64_t flow, std::string detail) {
  return Issue{.Code = "cas.login-bounce",
               .Severity = diag::Warning,
               .Title = "Resource bounced to the CAS login",
               .Detail = std::move(detail),
               .Hint = "Session not established on this service host — check cross-service cookie domain/path "
                       "and session affinity.",
               .FlowID = flow,
               .SessionID = "s1",
               .Key = "sso/" + std::to_string(flow)};
}

Issue replay(std::string key, std::string detail) {
  return Issue{.Code = "cas.ticket-replay",
               .Severity = diag::Warning,
               .Title = "CAS service ticket replayed",
               .Detail = std::move(detail),
               .Hint = "CAS service tickets are one-time; a second use means the redirect was replayed — check for "
                       "a caching intermediary or a stuck retry.",
               .SessionID = "s1",
               .Key = std::move(key)};
}

Issue noTGT() {
  return Issue{.Code = "cas.no-tgt",
               .Severity = diag::Warning,
               .Title = "Passport login activity without a TGT cookie",
               .Detail = "passport login activity, but no TGT cookie (TGC*) in any flow's Set-Cookie or Cookie header",
               .Hint = "Without a ticket-granting cookie every visit re-authenticates — check the passport host's "
                       "cookie domain/path and Secure/SameSite so the TGT is stored and sent back.",
               .SessionID = "s1",
               .Key = "no-tgt"};
}

Issue gatewayBounce(int64_t flow, std::string detail) {
  return Issue{.Code = "cas.gateway-bounce",
               .Severity = diag::Info,
               .Title = "Gateway probe to the CAS login",
               .Detail = std::move(detail),
               .Hint = "CAS silent-auth probe: the service checks for an existing SSO session without forcing a "
                       "login — expected, not a failure.",
               .SessionID = "s1",
               .Key = "gw/" + std::to_string(flow)};
}

// Service 302 to the login, the login form, the credentials posted and a
// ticket handed back, the ticket exchanged for a session cookie, the
// service answering.
Capture cleanLogin(std::string client = "10.20.30.40", bool ticketGrantingCookie = true) {
  Capture c(std::move(client));
  c.get(kSpace, 302).location(std::string(kSpaceLogin));
  c.get(kSpaceLogin, 200).resp("Content-Type", "text/html;charset=UTF-8");
  auto post = c.add("POST", kSpaceLogin, 302)
                  .location("https://space.example.com/3dspace/?ticket=ST-184-jJz0cQkAaEVXrXgb-cas");
  if (ticketGrantingCookie) post.setCookie("TGC=TGT-92-sQhN4uTw-cas; Path=/3dpassport; Secure; HttpOnly");
  c.get("https://space.example.com/3dspace/?ticket=ST-184-jJz0cQkAaEVXrXgb-cas", 302)
      .location(std::string(kSpace))
      .setCookie("JSESSIONID=8F1C2A; Path=/3dspace; Secure; HttpOnly");
  c.get(kSpace, 200).cookie("JSESSIONID=8F1C2A");
  return c;
}

TEST(CASLogin, CleanLoginOnlyReportsTheFirstBounce) {
  Capture c = cleanLogin();
  EXPECT_EQ(c.storeIssues(),
            (std::vector<Issue>{loginBounce(
                1, "https://space.example.com/3dspace/ -> "
                   "https://passport.example.com/3dpassport/login?service=https%3A%2F%2Fspace.example.com%2F3dspace%2F")}));
  EXPECT_EQ(CASTimeline(c.flows()), (std::vector<CASStep>{
                                        {"no session", 1, "GET /3dspace/", false},
                                        {"passport", 2, "GET /3dpassport/login", false},
                                        {"passport", 3, "POST /3dpassport/login", false},
                                        {"ticket", 4, "GET /3dspace/?ticket=ST-…", false},
                                        {"service", 5, "GET /3dspace/", false},
                                    }));
  EXPECT_EQ(LoopBounceIDs(c.flows()), LoopBounces{});
}

TEST(CASLogin, MissingTicketGrantingCookieOnlyInLiveCaptures) {
  std::vector<Issue> live = cleanLogin("10.20.30.40", false).storeIssues();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0], noTGT());
  EXPECT_EQ(live[1].Code, "cas.login-bounce");

  // A HAR file from another tool has no client addresses: its cookies may
  // simply not have been exported.
  std::vector<Issue> imported = cleanLogin("", false).storeIssues();
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0].Code, "cas.login-bounce");

  // A TGC sent back in a request Cookie header counts as much as one set.
  Capture sent("10.20.30.40");
  sent.get(kSpace, 302).location(std::string(kSpaceLogin));
  sent.get(kSpaceLogin, 302).cookie("lang=en; TGC=TGT-1-x").location(std::string(kSpace));
  EXPECT_TRUE(casProblems1(*sent.session().s).empty());
}

// The service never sets its session cookie, so every return with a
// ticket ends in another bounce.
TEST(CASLogin, LoginLoop) {
  constexpr std::string_view swym = "https://swym.example.com/3dswym/";
  const std::string login =
      "https://passport.example.com/3dpassport/login?service=https%3A%2F%2Fswym.example.com%2F3dswym%2F";
  Capture c;
  for (std::string ticket : {"ST-301-a", "ST-302-b", "ST-303-c"}) {
    c.get(swym, 302).location(login);
    c.get(login, 302).cookie("TGC=TGT-7-Kq2m-cas").location(std::string(swym) + "?ticket=" + ticket);
    c.get(std::string(swym) + "?ticket=" + ticket, 302).location(std::string(swym));
  }
  c.get(swym, 302).location(login);

  // The loop covers the bounces: no login-bounce for any of them.
  EXPECT_EQ(c.storeIssues(),
            (std::vector<Issue>{Issue{
                .Code = "cas.redirect-loop",
                .Severity = diag::Error,
                .Title = "CAS redirect loop to the login server",
                .Detail = "4 bounces from https://swym.example.com to the CAS login without the service session "
                          "being established",
                .Hint = "root causes by co-evidence: no service-local session cookie was set by "
                        "https://swym.example.com in this session",
                .SessionID = "s1",
                .Key = "loop/https://swym.example.com",
            }}));
  // Ten steps qualify; the timeline keeps the first eight.
  EXPECT_EQ(CASTimeline(c.flows()), (std::vector<CASStep>{
                                        {"no session", 1, "GET /3dswym/", false},
                                        {"passport", 2, "GET /3dpassport/login", false},
                                        {"ticket", 3, "GET /3dswym/?ticket=ST-…", false},
                                        {"service", 4, "GET /3dswym/", true},
                                        {"passport", 5, "GET /3dpassport/login", false},
                                        {"ticket", 6, "GET /3dswym/?ticket=ST-…", false},
                                        {"service", 7, "GET /3dswym/", true},
                                        {"passport", 8, "GET /3dpassport/login", false},
                                    }));
  EXPECT_EQ(LoopBounceIDs(c.flows()), (LoopBounces{{"https://swym.example.com", {1, 4, 7, 10}}}));
}

// A page reloaded with its ticket URL, and a retrying intermediary on a
// second service. The two tickets share their first eight bytes and must
// still be two findings.
TEST(CASLogin, ReplayedTickets) {
  constexpr std::string_view dash = "https://dash.example.com/3ddashboard/";
  constexpr std::string_view compass = "https://compass.example.com/3dcompass/";
  const std::string dashLogin =
      "https://passport.example.com/3dpassport/login?service=https%3A%2F%2Fdash.example.com%2F3ddashboard%2F";
  const std::string compassLogin =
      "https://passport.example.com/3dpassport/login?service=https%3A%2F%2Fcompass.example.com%2F3dcompass%2F";
  const std::string dashTicket = std::string(dash) + "?ticket=ST-123456-a";
  const std::string compassTicket = std::string(compass) + "?ticket=ST-123457-b";
  Capture c;
  c.get(dash, 302).location(dashLogin);
  c.get(dashLogin, 302).cookie("TGC=TGT-5-Wm3p-cas").location(dashTicket);
  c.get(dashTicket, 200).setCookie("JSESSIONID=D1; Path=/3ddashboard; Secure");
  c.get(dashTicket, 200);
  c.get(compass, 302).location(compassLogin);
  c.get(compassLogin, 302).cookie("TGC=TGT-5-Wm3p-cas").location(compassTicket);
  c.get(compassTicket, 200);
  c.get(compassTicket, 200);
  c.get(dashTicket, 200);  // a third use names only the first two

  EXPECT_EQ(c.storeIssues(),
            (std::vector<Issue>{
                replay("replay/ST-12345/3",
                       "ticket ST-123456-a used by flow 3 (https://dash.example.com/3ddashboard/?ticket=ST-123456-a) "
                       "and flow 4 (https://dash.example.com/3ddashboard/?ticket=ST-123456-a)"),
                replay("replay/ST-12345/7",
                       "ticket ST-123457-b used by flow 7 (https://compass.example.com/3dcompass/?ticket=ST-123457-b) "
                       "and flow 8 (https://compass.example.com/3dcompass/?ticket=ST-123457-b)"),
                loginBounce(1, "https://dash.example.com/3ddashboard/ -> " + dashLogin),
                loginBounce(5, "https://compass.example.com/3dcompass/ -> " + compassLogin),
            }));
  // The second service's first bounce comes after the passport was seen.
  EXPECT_EQ(CASTimeline(c.flows()), (std::vector<CASStep>{
                                        {"no session", 1, "GET /3ddashboard/", false},
                                        {"passport", 2, "GET /3dpassport/login", false},
                                        {"ticket", 3, "GET /3ddashboard/?ticket=ST-…", false},
                                        {"ticket", 4, "GET /3ddashboard/?ticket=ST-…", false},
                                        {"service", 5, "GET /3dcompass/", true},
                                        {"passport", 6, "GET /3dpassport/login", false},
                                        {"ticket", 7, "GET /3dcompass/?ticket=ST-…", false},
                                        {"ticket", 8, "GET /3dcompass/?ticket=ST-…", false},
                                    }));
}

TEST(CASLogin, ShortTicketKeepsItsWholeTextInTheKey) {
  Capture c;
  c.get("https://passport.example.com/3dpassport/login", 200).cookie("TGC=TGT-1");
  c.get("https://space.example.com/3dspace/?ticket=ST-12", 200);
  c.get("https://space.example.com/3dspace/?ticket=ST-12", 200);
  std::vector<Issue> got = casProblems1(*c.session().s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Key, "replay/ST-12/2");
}

// The ticket reaches the service, which sends the browser straight back to
// the login: the back-channel validation must have failed.
TEST(CASLogin, FailedValidation) {
  constexpr std::string_view page = "https://space.example.com/3dspace/common/emxNavigator.jsp";
  const std::string login =
      "https://passport.example.com/3dpassport/login?service="
      "https%3A%2F%2Fspace.example.com%2F3dspace%2Fcommon%2FemxNavigator.jsp";
  const std::string withTicket = std::string(page) + "?ticket=ST-77-q";
  Capture c;
  c.get(page, 302).location(login);
  c.get(login, 302).cookie("TGC=TGT-3-k").location(withTicket);
  c.get(withTicket, 302).location(login);

  EXPECT_EQ(c.storeIssues(),
            (std::vector<Issue>{
                Issue{.Code = "cas.ticket-validation-failed",
                      .Severity = diag::Error,
                      .Title = "CAS service ticket rejected (inferred)",
                      .Detail = "inferred (D7): flow 3 requested "
                                "https://space.example.com/3dspace/common/emxNavigator.jsp?ticket=ST-77-q carrying "
                                "?ticket=ST-…, but the service answered 302 to the CAS login — the ticket arrived, "
                                "the service bounced to login anyway, so the invisible serviceValidate back-channel "
                                "presumably rejected it",
                      .Hint = "CAS rejects the ticket when the service= URL doesn't match exactly and tickets are "
                              "short-lived and single-use — check for a service= drift (cas.service-url-mismatch) or "
                              "an expired passport session, then re-login.",
                      .SessionID = "s1",
                      .Key = "valfail/3"},
                loginBounce(1, std::string(page) + " -> " + login),
                loginBounce(3, withTicket + " -> " + login),
            }));
  EXPECT_EQ(CASTimeline(c.flows()), (std::vector<CASStep>{
                                        {"no session", 1, "GET /3dspace/common/emxNavigator.jsp", false},
                                        {"passport", 2, "GET /3dpassport/login", false},
                                        {"ticket", 3, "GET /3dspace/common/emxNavigator.jsp?ticket=ST-…", true},
                                    }));
}

// A silent-authentication probe: the service asks whether an SSO session
// exists without forcing a login, and is sent back without a ticket.
TEST(CASLogin, GatewayBounce) {
  const std::string login =
      "https://passport.example.com/3dpassport/login?service="
      "https%3A%2F%2Fswym.example.com%2F3dswym%2Fapi%2Fuser&gateway=true";
  const std::string login2 =
      "https://passport.example.com/3dpassport/login?service="
      "https%3A%2F%2Fswym.example.com%2F3dswym%2Fapi%2Fnotifications&gateway=true";
  Capture c;
  c.get("https://swym.example.com/3dswym/api/user", 302).location(login);
  c.get(login, 302).location("https://swym.example.com/3dswym/api/user");
  c.get("https://swym.example.com/3dswym/api/user", 200);
  c.get("https://swym.example.com/3dswym/api/notifications", 302).location(login2);

  EXPECT_EQ(c.storeIssues(),
            (std::vector<Issue>{
                gatewayBounce(1, "https://swym.example.com/3dswym/api/user -> " + login + " (gateway=true)"),
                gatewayBounce(4, "https://swym.example.com/3dswym/api/notifications -> " + login2 + " (gateway=true)"),
            }));
  // A probe after the passport visit is no failure.
  EXPECT_EQ(CASTimeline(c.flows()), (std::vector<CASStep>{
                                        {"no session", 1, "GET /3dswym/api/user", false},
                                        {"passport", 2, "GET /3dpassport/login", false},
                                        {"service", 3, "GET /3dswym/api/user", false},
                                        {"service", 4, "GET /3dswym/api/notifications", false},
                                    }));

  // The flag is compared exactly: TRUE is an ordinary bounce.
  Capture upper("");
  std::string loud = std::string(kSpaceLogin) + "&gateway=TRUE";
  upper.get(kSpace, 302).location(loud);
  EXPECT_EQ(upper.storeIssues(), (std::vector<Issue>{loginBounce(1, std::string(kSpace) + " -> " + loud)}));
}

TEST(CASRules, ServiceURLDrift) {
  struct Case {
    std::string service;  // as the bounce's service= names it
    std::string title, detail;
  };
  const std::string req = "https://space.example.com/3dspace/";
  const Case cases[] = {
      {"https://space.example.com/3dspace/?tab=1", "", ""},  // the query is not compared
      {"/3dspace/", "", ""},                                 // no scheme: not a service URL
      {"https://space.example.com:443/3dspace/", "service= URL drift",
       "service=https://space.example.com:443/3dspace/ vs request https://space.example.com/3dspace/: differ in port"},
      {"https://space.example.com/3dspace", "service= URL drift",
       "service=https://space.example.com/3dspace vs request https://space.example.com/3dspace/: differ in path"},
      {"http://space-int.example.com/3dspace/", "service= URL drift",
       "service=http://space-int.example.com/3dspace/ vs request https://space.example.com/3dspace/: differ in "
       "scheme, host"},
      {"https://SPACE.example.com/3DSpace/", "service= URL case drift",
       "service=https://SPACE.example.com/3DSpace/ vs request https://space.example.com/3dspace/: identical modulo "
       "case"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.service);
    Capture c;
    c.get(req, 302).location("https://passport.example.com/3dpassport/login?service=" + base::queryEscape(tc.service));
    c.get("https://passport.example.com/3dpassport/login", 200).cookie("TGC=TGT-1");
    std::vector<Issue> got = casProblems1(*c.session().s);
    if (tc.title.empty()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Code, "cas.service-url-mismatch");
    EXPECT_EQ(got[0].Severity, diag::Warning);
    EXPECT_EQ(got[0].Key, "svc/1");
    EXPECT_EQ(got[0].SessionID, "s1");
    EXPECT_EQ(got[0].Title, tc.title);
    EXPECT_EQ(got[0].Detail, tc.detail);
    EXPECT_EQ(got[0].Hint, tc.title == "service= URL drift"
                               ? "CAS validates the ticket against exactly this service URL; scheme/host/port/path "
                                 "drift (trailing slash included) breaks the handshake — make the bounce target match "
                                 "the request URL exactly."
                               : "Platform service URLs are case-sensitive in the field; with a case drift CAS will "
                                 "not match the ticket to the request — make the bounce target's case match the "
                                 "request URL exactly.");
  }
}

TEST(CASRules, LoopHintsNameTheCoEvidence) {
  // A service= with an explicit port, a ticket bounced back, a cookie set
  // that never helps.
  const std::string drifted =
      "https://passport.example.com/3dpassport/login?service=https%3A%2F%2Fspace.example.com%3A443%2F3dspace%2F";
  Capture c;
  c.get(kSpace, 302).location(drifted);
  c.get("https://space.example.com/3dspace/?ticket=ST-9-z", 302)
      .location(drifted)
      .setCookie("JSESSIONID=1; Path=/3dspace");
  c.get(kSpace, 302).location(drifted);
  std::vector<Issue> got = casProblems2(*c.session().s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Code, "cas.redirect-loop");
  EXPECT_EQ(got[0].Hint,
            "root causes by co-evidence: a ticket to https://space.example.com was rejected — see "
            "cas.ticket-validation-failed; the service= URL drifted — see cas.service-url-mismatch");
  EXPECT_EQ(got[1].Key, "valfail/2");

  Capture plain;
  for (int i = 0; i < 3; ++i) {
    plain.get(kSpace, 302).location(std::string(kSpaceLogin)).setCookie("JSESSIONID=" + std::to_string(i));
  }
  got = casProblems2(*plain.session().s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Hint,
            "no co-evidence held among the usual root causes — inspect the passport handshake and the service "
            "host's cookie handling by hand");
}

TEST(CASRules, OnlyA302IsABounceAndARelativeOneCounts) {
  for (int status : {301, 303, 307, 308}) {
    Capture c;
    for (int i = 0; i < 3; ++i) c.get(kSpace, status).location(std::string(kSpaceLogin));
    EXPECT_TRUE(c.storeIssues().empty()) << status;
  }
  // Resolved against the request, a relative Location reaches the login
  // on the service's own host. (Imported captures, so that the missing
  // ticket-granting cookie is not judged.)
  Capture rel("");
  for (int i = 0; i < 3; ++i) rel.get(kSpace, 302).location("/3dpassport/login?service=x");
  std::vector<Issue> got = rel.storeIssues();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Code, "cas.redirect-loop");
  EXPECT_EQ(LoopBounceIDs(rel.flows()), (LoopBounces{{"https://space.example.com", {1, 2, 3}}}));

  // Two bounces are no loop yet; each is reported on its own.
  Capture two("");
  for (int i = 0; i < 2; ++i) two.get(kSpace, 302).location("/3DPassport/Login?Service=x");
  got = two.storeIssues();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], loginBounce(1, std::string(kSpace) + " -> /3DPassport/Login?Service=x"));
}

// A login that runs over SAML is none of the CAS rules' business, except
// that its bounces are still bounces.
TEST(CASRules, SAMLGate) {
  const std::string login = std::string(kSpaceLogin) + "&idp=SAML2";
  Capture c;
  for (int i = 0; i < 3; ++i) c.get(kSpace, 302).location(login);
  c.get(std::string(kSpace) + "?ticket=ST-5-a", 200);
  c.get(std::string(kSpace) + "?ticket=ST-5-a", 200);
  c.get(kSpace, 302).location(login + "&gateway=true");
  c.get("https://passport.example.com/3dpassport/SAML/sso", 200);

  auto s = c.session();
  EXPECT_TRUE(casSAMLGated(*s.s));
  EXPECT_TRUE(casProblems1(*s.s).empty());
  EXPECT_TRUE(casProblems2(*s.s).empty());
  std::vector<Issue> bounces = ssoLoginBounceChecks(*s.s);
  ASSERT_EQ(bounces.size(), 3u);
  EXPECT_EQ(bounces[2].FlowID, 3);
  EXPECT_TRUE(CASTimeline(c.flows()).empty());
  EXPECT_EQ(LoopBounceIDs(c.flows()), std::nullopt);

  // One passport flow without the marker opens the gate.
  c.get("https://passport.example.com/3dpassport/login", 200);
  EXPECT_FALSE(casSAMLGatedFlows(c.flows()));
  EXPECT_FALSE(casProblems2(*c.session().s).empty());

  // No passport flow at all: nothing to judge.
  Capture none;
  none.get(kSpace, 200);
  none.get(std::string(kSpace) + "?ticket=ST-5-a", 200);
  none.get(std::string(kSpace) + "?ticket=ST-5-a", 200);
  EXPECT_TRUE(casSAMLGated(*none.session().s));
  EXPECT_TRUE(casProblems1(*none.session().s).empty());
  EXPECT_EQ(LoopBounceIDs({}), std::nullopt);
}

// A page off the service paths that only sends the browser to the passport
// is a passport step; flows without a URL are skipped.
TEST(CASTimeline, NonServiceRedirectToPassport) {
  Capture c;
  c.get("https://www.example.com/welcome", 302).location("https://passport.example.com/3dpassport/login");
  c.get("https://www.example.com/about", 200);
  auto bare = std::make_shared<capture::Flow>();
  bare->ID = 9;
  std::vector<FlowPtr> flows = c.flows();
  flows.push_back(bare);
  EXPECT_EQ(CASTimeline(flows), (std::vector<CASStep>{{"passport", 1, "GET /welcome", false}}));
}

}  // namespace
}  // namespace pelwin::platform
