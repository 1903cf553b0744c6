// Sessions, imports and exports over the real store and real files.
#include "ui/model/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "rules/rules.h"
#include "source/har/har.h"
#include "store/store.h"
#include "support/flow.h"
#include "support/result.h"
#include "support/tempdir.h"

namespace pelwin::ui {
namespace files_test {

using capture::Flow;
using capture::FlowPtr;

std::shared_ptr<Flow> flowTo(int64_t id, const std::string& url, int status = 200) {
  return FlowBuilder(id).scheme("https").get(url).proto("HTTP/1.1").status(status).ptr();
}

// What the rules and the writer see of a capture.
std::vector<int64_t> ids(const store::Store& st) {
  std::vector<int64_t> out;
  for (const FlowPtr& f : st.Snapshot().Flows) out.push_back(f->ID);
  return out;
}

// A sink into a string, as a file would take the pieces.
struct Sink {
  std::string doc;
  exporter::Output out() {
    return [this](std::string_view piece) -> base::Result<void> {
      doc.append(piece);
      return {};
    };
  }
};

void writeTo(const std::string& path, const std::string& doc) { ASSERT_TRUE(base::writeFile(path, doc, 0644)); }

struct FilesTest : ::testing::Test {
  void SetUp() override { rules::RegisterAll(); }
  testing::TempDir dir;
};

// Saved and opened again: the same flows in the same order under the same
// numbers, and the same issues.
TEST_F(FilesTest, SessionSavedAndOpenedAgain) {
  store::Store st(5000);
  auto flows = har::Import("fixtures/har/chromium-login.har");
  ASSERT_OK(flows);
  for (Flow& f : *flows) st.Add(std::move(f));
  // A gap in the numbers, so that 1 to N would not do.
  const int64_t drop[] = {2};
  st.Remove(drop);
  const store::SnapshotData before = st.Snapshot();
  ASSERT_FALSE(before.Issues.empty());

  Sink sink;
  auto saved = SaveSession(st, sink.out());
  ASSERT_OK(saved);
  EXPECT_EQ(*saved, static_cast<int>(before.Flows.size()));
  const std::string path = dir / "session.har";
  writeTo(path, sink.doc);

  store::Store other(5000);
  other.Add(flowTo(7, "https://old.example/"));
  std::ifstream in(path, std::ios::binary);
  auto loaded = LoadSession(other, in);
  ASSERT_OK(loaded);
  EXPECT_EQ(*loaded, *saved);
  const store::SnapshotData after = other.Snapshot();
  EXPECT_EQ(ids(other), ids(st));
  ASSERT_EQ(after.Flows.size(), before.Flows.size());
  for (size_t i = 0; i < after.Flows.size(); ++i) {
    EXPECT_EQ(after.Flows[i]->Req.URL->string(), before.Flows[i]->Req.URL->string());
    EXPECT_EQ(after.Flows[i]->Resp.StatusCode, before.Flows[i]->Resp.StatusCode);
  }
  EXPECT_EQ(after.Issues.vector(), before.Issues.vector());
}

// More entries than the store holds: the newest stay, the count is the
// file's.
TEST_F(FilesTest, SessionLargerThanTheStoreKeepsTheNewest) {
  store::Store big(6000);
  for (int64_t id = 1; id <= 6000; ++id) big.Add(flowTo(id, "https://h" + std::to_string(id % 7) + ".example/"));
  Sink sink;
  ASSERT_TRUE(SaveSession(big, sink.out()));

  store::Store st(5000);
  std::istringstream in(sink.doc);
  auto n = LoadSession(st, in);
  ASSERT_OK(n);
  EXPECT_EQ(*n, 6000);
  const std::vector<int64_t> held = ids(st);
  ASSERT_EQ(held.size(), 5000u);
  EXPECT_EQ(held.front(), 1001);
  EXPECT_EQ(held.back(), 6000);
}

// A document that does not read changes nothing: not even the store's
// change count moves.
TEST_F(FilesTest, SessionThatFailsToReadLeavesTheCapture) {
  store::Store src(5000);
  src.Add(flowTo(1, "https://a.example/"));
  src.Add(flowTo(2, "https://b.example/"));
  Sink sink;
  ASSERT_TRUE(SaveSession(src, sink.out()));

  for (const std::string& doc : {sink.doc.substr(0, sink.doc.size() / 2), std::string("not json"), std::string()}) {
    store::Store st(5000);
    st.Add(flowTo(9, "https://kept.example/"));
    const uint64_t change = st.Snapshot().Change;
    std::istringstream in(doc);
    auto n = LoadSession(st, in);
    EXPECT_FALSE(n) << doc.size();
    EXPECT_EQ(st.Snapshot().Change, change);
    EXPECT_EQ(ids(st), std::vector<int64_t>{9});
  }
}

// Imported numbers and replay links go above the highest number the
// capture has seen; into an empty capture they stay.
TEST_F(FilesTest, ImportLiftsNumbersAndReplayLinks) {
  store::Store src(5000);
  src.Add(flowTo(1, "https://a.example/login"));
  auto replay = flowTo(3, "https://a.example/login");
  replay->ReplayedFrom = 1;
  src.Add(replay);
  Sink sink;
  ASSERT_TRUE(SaveSession(src, sink.out()));
  const std::string path = dir / "import.har";
  writeTo(path, sink.doc);

  struct Case {
    const char* name;
    int64_t held;  // 0: an empty capture
    std::vector<int64_t> ids;
    int64_t replayOf;
  };
  for (const Case& c : {Case{"highest is 40", 40, {40, 41, 43}, 41}, Case{"empty capture", 0, {1, 3}, 1}}) {
    SCOPED_TRACE(c.name);
    store::Store st(5000);
    if (c.held) st.Add(flowTo(c.held, "https://b.example/"));
    auto n = ImportHar(st, path);
    ASSERT_OK(n);
    EXPECT_EQ(*n, 2);
    EXPECT_EQ(ids(st), c.ids);
    EXPECT_EQ(st.Snapshot().Flows.back()->ReplayedFrom, c.replayOf);
  }

  // Numbers near the largest one are kept rather than overflowed; the
  // store still holds every flow under a number of its own.
  {
    store::Store big(5000);
    big.Add(flowTo(std::numeric_limits<int64_t>::max() - 1, "https://a.example/"));
    big.Add(flowTo(std::numeric_limits<int64_t>::max(), "https://b.example/"));
    Sink far;
    ASSERT_TRUE(SaveSession(big, far.out()));
    const std::string farPath = dir / "far.har";
    writeTo(farPath, far.doc);
    store::Store st(5000);
    st.Add(flowTo(40, "https://c.example/"));
    auto n = ImportHar(st, farPath);
    ASSERT_OK(n);
    std::vector<int64_t> got = ids(st);
    ASSERT_EQ(got.size(), 3u);
    for (int64_t id : got) EXPECT_GT(id, 0);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
  }

  store::Store st(5000);
  auto missing = ImportHar(st, dir / "missing.har");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing, HasError("open " + (dir / "missing.har") + ": no such file or directory"));
}

// The exports: the planted secrets gone when redacted, there when not;
// Markdown or HTML by the format's name.
TEST_F(FilesTest, ExportsRedactedAndNot) {
  // A failed request, so that the reports quote its URL in an issue.
  auto f = flowTo(1, "https://intranet.example/app/report?token=tk-9d2f7c", 500);
  f->Req.Header.add("Cookie", "SESSION=c00kieValue42");
  f->Req.Header.add("Authorization", "Basic Ym9iOnMzY3JldHB3");
  const std::vector<FlowPtr> flows{f, flowTo(2, "https://intranet.example/")};
  const std::vector<std::string> all = {"tk-9d2f7c", "c00kieValue42", "Ym9iOnMzY3JldHB3"};
  // The reports quote URLs in their issues, never headers.
  const std::vector<std::string> inURL = {"tk-9d2f7c"};

  struct Case {
    const char* name;
    std::string_view format;  // empty: HAR
    std::string_view starts;
    const std::vector<std::string>& secrets;
  };
  for (const Case& c : {Case{"HAR", "", "{\n \"log\"", all}, Case{"Markdown", kFormatMarkdown, "# Pelwin Report", inURL},
                        Case{"HTML", kFormatHTML, "<!DOCTYPE html>", inURL}}) {
    for (bool redact : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (redact ? " redacted" : " not redacted"));
      Sink sink;
      auto r = c.format.empty() ? exportHAR(sink.out(), flows, redact)
                                : exportReport(sink.out(), flows, redact, c.format);
      ASSERT_OK(r);
      EXPECT_TRUE(sink.doc.starts_with(c.starts)) << sink.doc.substr(0, 80);
      for (const std::string& s : c.secrets) EXPECT_EQ(sink.doc.find(s) != std::string::npos, !redact) << s;
      EXPECT_EQ(sink.doc.find("REDACTED-") != std::string::npos, redact);
    }
  }
  // The caller's records are never changed by an export.
  EXPECT_EQ(f->Req.Header.get("Cookie"), "SESSION=c00kieValue42");
}

// The first failure of the output ends the export and comes back as it is.
TEST_F(FilesTest, OutputFailureComesBack) {
  store::Store st(5000);
  st.Add(flowTo(1, "https://a.example/"));
  int calls = 0;
  exporter::Output full = [&](std::string_view) -> base::Result<void> {
    ++calls;
    return base::fail("disk full");
  };
  auto saved = SaveSession(st, full);
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved, HasError("disk full"));
  EXPECT_EQ(calls, 1);
  const std::vector<FlowPtr> flows = st.Snapshot().Flows.vector();
  EXPECT_THAT(exportHAR(full, flows, true), HasError("disk full"));
  EXPECT_THAT(exportReport(full, flows, false, kFormatMarkdown), HasError("disk full"));
}

TEST_F(FilesTest, ReportNamesAndNotes) {
  EXPECT_EQ(reportFileName(kFormatMarkdown), "pelwin-report.md");
  EXPECT_EQ(reportExt(kFormatMarkdown), ".md");
  EXPECT_EQ(reportFileName(kFormatHTML), "pelwin-report.html");
  EXPECT_EQ(reportExt(kFormatHTML), ".html");
  EXPECT_EQ(redactedNote(true), " (redacted)");
  EXPECT_EQ(redactedNote(false), " (NOT redacted)");
}

// The authority made on first use in the configuration folder, its
// certificate written where asked; a folder that cannot be made gives the
// error's text.
TEST_F(FilesTest, ExportCA) {
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  const std::string out = dir / "out";
  const std::string pem = exportCA(out);
  EXPECT_EQ(pem, out + "/pelwin-ca.pem");
  auto text = base::readFile(pem);
  ASSERT_TRUE(text) << pem;
  EXPECT_TRUE(text->starts_with("-----BEGIN CERTIFICATE-----"));
  // The same authority the next time.
  EXPECT_EQ(exportCA(dir / "again"), dir / "again/pelwin-ca.pem");
  EXPECT_THAT(base::readFile(dir / "again/pelwin-ca.pem"), IsOkAnd(*text));

  writeTo(dir / "file", "x");
  const std::string failed = exportCA(dir / "file/sub");
  EXPECT_NE(failed.find("not a directory"), std::string::npos) << failed;
}

}  // namespace
}  // namespace pelwin::ui
