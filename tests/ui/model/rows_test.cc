#include "ui/model/rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelwin::ui {
namespace rows_test {

using namespace std::chrono_literals;

listRow flow(int64_t id) { return {.kind = rowFlow, .flowID = id}; }
listRow session(std::string id) { return {.kind = rowSession, .sessionID = std::move(id)}; }
listRow casStep(std::string session, int64_t flowID) {
  return {.kind = rowCASStep, .sessionID = std::move(session), .step = {.Label = "ticket", .FlowID = flowID}};
}

TEST(Rows, FindAndStepOverFlowRowsOnly) {
  // s1 with flows 7 and 3 and a CAS step of flow 9, then s2 with flow 9.
  const std::vector<listRow> rows = {session("s1"), flow(7), flow(3), casStep("s1", 9), session("s2"), flow(9)};
  EXPECT_EQ(flowRowIdx(rows, 7), 1);
  EXPECT_EQ(flowRowIdx(rows, 9), 5);  // the CAS step showing flow 9 is no flow row
  EXPECT_EQ(flowRowIdx(rows, 42), -1);

  struct Case {
    int current, direction, want;
  };
  const std::vector<Case> cases = {
      {1, +1, 2}, {2, +1, 5},   // over the CAS step and the session header
      {5, -1, 2}, {2, -1, 1},
      {1, -1, 1},               // the first stays
      {5, +1, 5},               // the last stays
      {-1, +1, 1}, {-1, -1, 5}, // no selection
      {0, +1, 1}, {3, -1, 5},   // on a session or CAS-step row: as if none
      {99, +1, 1}, {99, 0, 5},  // out of range; 0 counts as up
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stepFlowRow(rows, c.current, c.direction), c.want) << c.current << " " << c.direction;
  }

  const std::vector<listRow> noFlows = {session("s1"), casStep("s1", 4)};
  EXPECT_EQ(stepFlowRow(noFlows, 0, +1), -1);
  EXPECT_EQ(stepFlowRow({}, -1, -1), -1);
  EXPECT_EQ(flowRowIdx({}, 1), -1);
}

TEST(Rows, ShortMethods) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"GET", "GET"},       {"get", "get"},     {"Delete", "DEL"},   {"DELETE", "DEL"},
      {"connect", "CONN"},  {"OPTIONS", "OPT"}, {"PATCH", "PATCH"},  {"propfind", "prop…"},
      {"MKCALENDAR", "MKCA…"}, {"WS", "WS"},    {"", ""},
      {"ÄNDERN", "ÄNDE…"},  // five characters counted as code points
      {"LÖSCH", "LÖSCH"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortMethod(c.in), c.want) << c.in;
}

TEST(Rows, Durations) {
  struct Case {
    base::Duration d;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0ns, "—"},
      {-5ms, "—"},
      {1ns, "0ms"},
      {999us, "0ms"},
      {1ms, "1ms"},
      {999900us, "999ms"},
      {1s, "1.00s"},
      {1234ms, "1.23s"},
      {59999ms, "60.00s"},  // still the seconds form
      {60s, "1m0s"},
      {65400ms, "1m5s"},
      {90500ms, "1m31s"},   // halves away from zero
      {1h, "1h0m0s"},
      {3723499ms, "1h2m3s"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtDur(c.d), c.want) << c.d.count();
}

TEST(Rows, DisplayHostDropsTheScheme) {
  EXPECT_EQ(displayHost("https://a.example:8443"), "a.example:8443");
  EXPECT_EQ(displayHost("a.example"), "a.example");
  EXPECT_EQ(displayHost("ws://x://y"), "x://y");  // only the first
  EXPECT_EQ(displayHost(""), "");
}

}  // namespace
}  // namespace pelwin::ui
