// The security context the platform's web-service calls carry, and the CSRF
// token its state-changing calls need.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "profile/platform/capture.h"
#include "profile/platform/platform.h"

namespace pelwin::platform {
namespace context_test {

using diag::Issue;
using testing::Capture;

constexpr std::string_view kDocs = "https://space.example.com/3dspace/resources/v1/modeler/documents";

enum class Hint { kNone, kServerError, kPicker, kPreferred };

// One finding of the flow rules, with its fixed parts written out.
Issue flowIssue(std::string code, std::string detail, Hint hint = Hint::kNone) {
  Issue i{.Code = code, .Detail = std::move(detail), .FlowID = 1};
  if (code == "ctx.malformed") {
    i.Severity = diag::Warning;
    i.Title = "Malformed SecurityContext header";
    i.Hint = "The server cannot resolve the authorization context from this header — check for truncation, stray "
             "characters, or a 2-part/4-part value.";
  } else if (code == "ctx.denied") {
    i.Severity = diag::Error;
    i.Title = "Access denied for security context";
    i.Hint = "Pelwin sees the refusal, not the server's reason — check that the role exists in the org and the user "
             "holds it in the collab space; server-side space lifecycle (membership, maturity) is not visible to "
             "the proxy.";
  } else if (code == "ctx.selection-error") {
    i.Severity = diag::Error;
    i.Title = "Security context selection error";
    switch (hint) {
      case Hint::kServerError:
        i.Hint = "The server rejected the context selection — re-check the Role.Org.CollabSpace value (the app's "
                 "picker will show the available spaces for the user).";
        break;
      case Hint::kPicker:
        i.Hint = "The SecurityContextSelectionProcess (context picker) failed — the user could not pick a space; "
                 "check the app's space listing for the user.";
        break;
      case Hint::kPreferred:
        i.Hint = "Setting preferred credentials failed — the user has no preferred space configured (or it is no "
                 "longer valid); use the context picker to choose one.";
        break;
      case Hint::kNone: break;
    }
  }
  return i;
}

std::string malformed(std::string_view url, std::string_view quoted) {
  return fmt::format("GET {}: SecurityContext {} is neither preferred nor a 3-part Role.Org.CollabSpace value", url,
                     quoted);
}

TEST(SecurityContext, Table) {
  struct Case {
    std::string name;
    std::string header;  // the request's SecurityContext, when sent
    std::string url;
    int status;
    std::string serverError;  // the response's SecurityContext-server-error
    std::string text;         // FlowContextText
    std::vector<Issue> issues;
  };
  const std::string docs(kDocs);
  const std::string picker = "https://space.example.com/3dspace/common/SecurityContextSelectionProcess.jsp";
  const Case cases[] = {
      {"percent-encoded prefix and triad", "ctx%3A%3AVPLMProjectLeader%2ECompany%20Name%2ECommon%20Space", docs, 200,
       "", "VPLMProjectLeader.Company Name.Common Space", {}},
      {"preferred", "preferred", docs, 200, "", "preferred", {}},
      {"two parts", "ctx%3A%3AVPLMViewer.Company", docs, 200, "", "ctx::VPLMViewer.Company",
       {flowIssue("ctx.malformed", malformed(docs, R"("ctx::VPLMViewer.Company")"))}},
      {"four parts", "VPLMViewer.Company.Common.Space", docs, 200, "", "VPLMViewer.Company.Common.Space",
       {flowIssue("ctx.malformed", malformed(docs, R"("VPLMViewer.Company.Common.Space")"))}},
      {"empty part", "VPLMViewer..Common", docs, 200, "", "VPLMViewer..Common",
       {flowIssue("ctx.malformed", malformed(docs, R"("VPLMViewer..Common")"))}},
      {"control byte quoted", "VPLMViewer.Company%0A", docs, 200, "", "VPLMViewer.Company\n",
       {flowIssue("ctx.malformed", malformed(docs, R"("VPLMViewer.Company\n")"))}},
      // A bad escape leaves the value as sent; a plus sign is no space.
      {"undecodable value", "R+1%.O.C", docs, 200, "", "R+1%.O.C", {}},
      {"query when no header", "", docs + "?ctx=ctx%3A%3AVPLMViewer.Company.Common%20Space", 200, "",
       "VPLMViewer.Company.Common Space", {}},
      {"header wins over query", "VPLMCreator.Company.Engineering", docs + "?ctx=VPLMViewer.Company.Common", 200, "",
       "VPLMCreator.Company.Engineering", {}},
      {"query decoded once more", "", docs + "?ctx=ctx%253A%253AVPLMViewer.Company.Common", 200, "",
       "VPLMViewer.Company.Common", {}},
      // Only the header is judged malformed.
      {"two-part query", "", docs + "?ctx=VPLMViewer.Company", 200, "", "VPLMViewer.Company", {}},
      {"tenant alone", "", docs + "?tenant=OI000186152", 200, "", "", {}},
      {"403 with a full context", "VPLMViewer.Company.Common", docs, 403, "", "VPLMViewer.Company.Common",
       {flowIssue("ctx.denied", "GET " + docs + ": HTTP 403 for security context VPLMViewer.Company.Common")}},
      {"401 with a full query context", "", docs + "?ctx=VPLMViewer.Company.Common", 401, "",
       "VPLMViewer.Company.Common",
       {flowIssue("ctx.denied",
                  "GET " + docs + "?ctx=VPLMViewer.Company.Common: HTTP 401 for security context "
                                  "VPLMViewer.Company.Common")}},
      {"403 with preferred", "preferred", docs, 403, "", "preferred",
       {flowIssue("ctx.selection-error", "GET " + docs + ": preferred-credentials call returned HTTP 403",
                  Hint::kPreferred)}},
      {"server error at 200", "VPLMViewer.Company.Common", docs, 200, "Invalid security context",
       "VPLMViewer.Company.Common",
       {flowIssue("ctx.selection-error",
                  "GET " + docs + ": response carries SecurityContext-server-error: Invalid security context",
                  Hint::kServerError)}},
      {"server error beside a refusal", "VPLMViewer.Company.Common", docs, 403, "No such role",
       "VPLMViewer.Company.Common",
       {flowIssue("ctx.denied", "GET " + docs + ": HTTP 403 for security context VPLMViewer.Company.Common"),
        flowIssue("ctx.selection-error",
                  "GET " + docs + ": response carries SecurityContext-server-error: No such role",
                  Hint::kServerError)}},
      {"picker failed", "", picker, 500, "", "",
       {flowIssue("ctx.selection-error", "GET " + picker + ": context picker returned HTTP 500", Hint::kPicker)}},
      {"picker answered", "", picker, 302, "", "", {}},
      {"other failure", "VPLMViewer.Company.Common", docs, 404, "", "VPLMViewer.Company.Common", {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Capture c;
    auto e = c.get(tc.url, tc.status);
    if (!tc.header.empty()) e.req("SecurityContext", tc.header);
    if (!tc.serverError.empty()) e.resp("SecurityContext-server-error", tc.serverError);
    const capture::Flow& f = *c.flows()[0];
    EXPECT_EQ(FlowContextText(f), tc.text);
    auto s = c.session();
    std::vector<Issue> got;
    for (auto rule : {ctxMalformed, ctxDenied, ctxSelectionError}) {
      for (Issue& i : rule(f, *s.s)) got.push_back(std::move(i));
    }
    EXPECT_EQ(got, tc.issues);
  }
}

TEST(SecurityContext, ParsedFields) {
  Capture c;
  c.get(std::string(kDocs) + "?tenant=OI000186152", 200);
  c.get(std::string(kDocs) + "?tenant=OI000186152", 200).req("securitycontext", "ctx::preferred");
  c.get(kDocs, 200);
  std::vector<FlowPtr> flows = c.flows();
  EXPECT_EQ(parseFlowContext(*flows[0]), (Context{.Tenant = "OI000186152"}));
  EXPECT_EQ(parseFlowContext(*flows[1]), (Context{.Tenant = "OI000186152", .Preferred = true, .Raw = "ctx::preferred"}));
  EXPECT_EQ(parseFlowContext(*flows[2]), std::nullopt);

  EXPECT_EQ(ctxParseTriad("ctx%3A%3AR.O.C"), (Triad{.role = "R", .org = "O", .collabSpace = "C", .ok = true}));
  // The prefix is case-sensitive: here it is part of the role.
  EXPECT_EQ(ctxParseTriad("CTX::R.O.C"), (Triad{.role = "CTX::R", .org = "O", .collabSpace = "C", .ok = true}));
  EXPECT_EQ(ctxParseTriad("Preferred"), Triad{});
  EXPECT_EQ(ctxParseTriad(""), Triad{});
  EXPECT_EQ(ctxDecode("a%2Fb+c"), "a/b+c");
  EXPECT_EQ(ctxDecode("50%"), "50%");

  EXPECT_TRUE(IsContextHeader("securitycontext"));
  EXPECT_TRUE(IsContextHeader("SECURITYCONTEXT"));
  EXPECT_FALSE(IsContextHeader("SecurityContext-server-error"));
  EXPECT_FALSE(IsContextHeader("Security-Context"));

  // Without a URL the details say so, and no query can help.
  capture::Flow bare;
  bare.ID = 1;
  bare.Req.Method = "GET";
  bare.Req.Header.add("SecurityContext", "A.B");
  session::Set set;
  session::Session* s = set.Assign(std::make_shared<capture::Flow>(bare));
  EXPECT_EQ(ctxMalformed(bare, *s), (std::vector<Issue>{flowIssue("ctx.malformed", malformed("(no URL)", R"("A.B")"))}));
}

// A web-service client that sometimes forgets the context and switches
// spaces twice.
TEST(SecurityContext, SessionChecks) {
  const std::string a = "VPLMProjectLeader.Company.Common Space";
  const std::string b = "VPLMViewer.Company.Engineering";
  Capture c;
  c.get("https://swym.example.com/resources/v1/user/me?tenant=OI000186152", 200);  // a tenant is no context
  c.get("https://swym.example.com/resources/v1/modeler/documents", 200)
      .req("SecurityContext", "ctx%3A%3AVPLMProjectLeader.Company.Common%20Space");
  c.get("https://swym.example.com/resources/v1/modeler/parts", 200);
  c.get("https://swym.example.com/resources/v1/modeler/parts?tenant=OI000186152", 200)
      .req("SecurityContext", "VPLMProjectLeader.Company.Common%20Space");  // the same triad again
  c.get("https://swym.example.com/resources/v1/pno/person", 200).req("SecurityContext", "preferred");
  c.get("https://swym.example.com/3dswym/api/feed", 200);  // not a web-service call
  c.get("https://swym.example.com/resources/v1/modeler/documents", 200).req("SecurityContext", b);
  c.get("https://swym.example.com/resources/v1/modeler/documents?ctx=VPLMProjectLeader.Company.Common%20Space", 200);

  auto missing = [&](int64_t flow, std::string url) {
    return Issue{.Code = "ctx.missing",
                 .Severity = diag::Warning,
                 .Title = "Web-service call without security context",
                 .Detail = "GET " + url + " carries no security context, while sibling calls in the session do (e.g. " +
                           a + ")",
                 .Hint = "Web-service calls under /resources resolve authorization from the security context — add "
                         "the SecurityContext header (URL-encoded ctx::Role.Org.CollabSpace) or a ctx= query param, "
                         "copied from a sibling call.",
                 .SessionID = "s1",
                 .Key = "missing/" + std::to_string(flow)};
  };
  EXPECT_EQ(c.storeIssues(),
            (std::vector<Issue>{
                missing(1, "https://swym.example.com/resources/v1/user/me?tenant=OI000186152"),
                missing(3, "https://swym.example.com/resources/v1/modeler/parts"),
                Issue{.Code = "ctx.switch",
                      .Severity = diag::Warning,
                      .Title = "Security context switched mid-session",
                      .Detail = "triad sequence: " + a + " -> " + b + " (changed: Role, CollabSpace); " + b + " -> " +
                                a + " (changed: Role, CollabSpace)",
                      .Hint = "A Role/Org/CollabSpace change mid-session explains intermittent access — resources "
                              "authorized under the previous context may stop resolving; check what triggered the "
                              "switch (space switch, role change, preferred-credential fallback).",
                      .SessionID = "s1",
                      .Key = "switch"},
            }));

  // Without a full context anywhere there is no sibling to copy from.
  Capture none;
  none.get("https://swym.example.com/resources/v1/modeler/parts", 200);
  none.get("https://swym.example.com/resources/v1/pno/person", 200).req("SecurityContext", "preferred");
  EXPECT_TRUE(ctxSessionChecks(*none.session().s).empty());
}

Issue missingToken(int64_t flow, std::string method, std::string url) {
  return Issue{.Code = "csrf.missing-token",
               .Severity = diag::Warning,
               .Title = "State-changing call without CSRF token",
               .Detail = method + " " + url +
                         " carries no ENO_CSRF_TOKEN (header/query) or SECURITYKEY, but the session was issued a token",
               .Hint = "Add the ENO_CSRF_TOKEN (header or query, value from the issued cookie) or the SECURITYKEY "
                       "header; state-changing calls without it are rejected by the server.",
               .FlowID = flow};
}

TEST(CSRF, TokenIssuedByTheSession) {
  const std::string docs(kDocs);
  Capture c;
  c.get("https://space.example.com/3dspace/resources/v1/application/CSRF", 200)
      .setCookie("ENO_CSRF_TOKEN=f8d2c1e0; Path=/3dspace; Secure");
  c.add("POST", docs, 201);
  c.add("post", docs + "/A1B2", 200);
  c.add("PUT", docs + "/A1B2", 200).req("ENO_CSRF_TOKEN", "f8d2c1e0");
  c.add("DELETE", docs + "/A1B2?ENO_CSRF_TOKEN=f8d2c1e0", 204);
  c.add("POST", docs, 201).req("SECURITYKEY", "9a7b");
  c.add("PATCH", docs + "/A1B2", 200);
  c.add("POST", "https://space.example.com/upload", 200);
  EXPECT_EQ(c.storeIssues(), (std::vector<Issue>{missingToken(2, "POST", docs),
                                                 missingToken(3, "post", docs + "/A1B2")}));
}

TEST(CSRF, TokenOnlyInTheRequestCookies) {
  const std::string docs(kDocs);
  Capture c("");
  c.add("POST", docs, 201).cookie("JSESSIONID=1; ENO_CSRF_TOKEN=f8");
  c.add("POST", docs, 201).cookie("JSESSIONID=1; ENO_CSRF_TOKEN=f8;");  // not a valid Cookie line
  c.add("POST", docs, 201);
  EXPECT_EQ(c.storeIssues(), (std::vector<Issue>{missingToken(1, "POST", docs)}));

  Capture never;
  never.add("POST", docs, 201);
  never.add("DELETE", docs + "/A1B2", 204);
  EXPECT_TRUE(never.storeIssues().empty());
}

}  // namespace
}  // namespace pelwin::platform
