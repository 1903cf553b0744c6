#include "ui/model/bptexts.h"

#include <gtest/gtest.h>

namespace pelwin::ui {
namespace bptexts_test {

TEST(BreakpointTexts, HitTitleAndInfo) {
  struct Case {
    std::string kind, method, host, path;
    int status;
    std::string title, info;
  };
  const Case cases[] = {
      {"request", "GET", "api.example:8443", "/v1/items", 0,
       "Pelwin — breakpoint: request GET /v1/items @api.example:8443", "request · GET api.example:8443/v1/items"},
      {"response", "POST", "h.example", "/login", 404, "Pelwin — breakpoint: response POST /login @h.example → 404",
       "response · POST h.example/login → 404"},
      // A response paused before any status is known has no arrow, nor has a request.
      {"response", "GET", "h", "/", 0, "Pelwin — breakpoint: response GET / @h", "response · GET h/"},
      {"request", "GET", "h", "/", 302, "Pelwin — breakpoint: request GET / @h", "request · GET h/"},
  };
  for (const auto& c : cases) {
    bp::Hit h;
    h.BP.Kind = c.kind;
    h.Method = c.method;
    h.Host = c.host;
    h.Path = c.path;
    h.Status = c.status;
    EXPECT_EQ(hitTitle(h), c.title);
    EXPECT_EQ(hitInfoText(h), c.info);
  }
}

TEST(BreakpointTexts, RowTextMarksEmptyFieldsAsAny) {
  EXPECT_EQ(bpRowText({.ID = 1, .Kind = "request"}), "request  *  *  *");
  EXPECT_EQ(bpRowText({.ID = 2, .Kind = "response", .Host = "h.example", .Path = "/api", .Method = "POST"}),
            "response  h.example  /api  POST");
  EXPECT_EQ(bpRowText({.Kind = "request", .Path = "/x"}), "request  *  /x  *");
}

}  // namespace
}  // namespace pelwin::ui
