// The inspector as a user meets it: the head line, the five tabs and when
// they are built again, the header rows, the bodies, the query table, the
// raw text of a large binary body, the issue cards and the timing bar.
#include "ui/inspector.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "livewin.h"
#include "source/proxy/capture.h"
#include "support/flow.h"
#include "ui/model/listrows.h"
#include "ui/model/rows.h"
#include "ui/model/views.h"
#include "ui/resourcecell.h"
#include "ui/textview.h"
#include "ui/theme.h"
#include "ui/waterfall.h"

namespace pelwin::ui {
namespace inspector_test {

using namespace std::chrono_literals;
using capture::Flow;

std::string str(const QString& s) { return s.toStdString(); }

std::shared_ptr<Flow> request(int64_t id, std::string method, std::string_view url) {
  return FlowBuilder(id)
      .scheme(std::string(url.substr(0, url.find(':'))))
      .method(std::move(method))
      .url(url)
      .proto("HTTP/1.1")
      .status(200)
      .duration(120ms)
      .ptr();
}

std::string gzip(std::string_view in) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The body as the proxy records it: captured over the wire, then decoded.
std::string recorded(std::string_view wire, std::string_view encoding) {
  proxy::capWriter w;
  w.Write(wire);
  return w.finish(encoding).first;
}

// A picture of w × h pixels in a format Qt writes ("PNG", "JPG").
std::string picture(int w, int h, const char* format = "PNG") {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(QColor(40, 120, 200));
  for (int x = 0; x < w; ++x) img.setPixelColor(x, x * h / w, Qt::white);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  EXPECT_TRUE(img.save(&buf, format)) << format;
  return bytes.toStdString();
}

// A GIF of one pixel (Qt reads GIF but does not write it).
const std::string kGIF("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
                       ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                       43);

// Everything drawn as text under `w`, in tree order: plain texts, wrapped
// texts, labels and check boxes.
std::vector<std::string> texts(const QWidget* w) {
  std::vector<std::string> out;
  for (const QWidget* c : w->findChildren<const QWidget*>()) {
    if (c->isHidden()) continue;
    if (auto* t = dynamic_cast<const canvasText*>(c)) out.push_back(str(t->text()));
    else if (auto* x = dynamic_cast<const wrapText*>(c)) out.push_back(str(x->text()));
    else if (auto* l = dynamic_cast<const QLabel*>(c)) out.push_back(str(l->text()));
    else if (auto* b = dynamic_cast<const QCheckBox*>(c)) out.push_back(str(b->text()));
  }
  return out;
}

bool has(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// The texts that follow `first` in `v`, `n` of them.
std::vector<std::string> after(const std::vector<std::string>& v, std::string_view first, size_t n) {
  auto it = std::find(v.begin(), v.end(), first);
  if (it == v.end()) return {};
  auto end = std::min(v.end(), it + 1 + static_cast<ptrdiff_t>(n));
  return {it + 1, end};
}

struct VariantGuard {
  ~VariantGuard() {
    SetThemeMode("light");
    syncVariant();
    installTheme();
  }
};

// Painting runs through Qt's thread pool, which is not built with the
// thread checker; these are GUI-thread tests and run in the other builds.
class Inspector : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "Qt's painting threads are invisible to the thread checker";
#endif
    SetThemeMode("light");
    syncVariant();
    installTheme();
    view = newInspector(model);
    view->resize(760, 700);
    view->show();
  }

  // The store's content as the window hands it to the model, then the
  // window's refresh.
  void apply() {
    model.ApplySnapshot(flows, issues, {});
    refresh();
  }
  void refresh() {
    view->Refresh();
    QApplication::processEvents();
  }
  void select(int64_t id) {
    model.SetSelected(id);
    refresh();
  }
  std::vector<std::string> tab(int i) const { return texts(view->tabContent(i)); }

  VariantGuard guard;
  Model model{"127.0.0.1:8080"};
  std::unique_ptr<inspectorView> view;
  std::vector<FlowPtr> flows;
  std::vector<Issue> issues;
};

TEST_F(Inspector, WithoutASelectionShowsOnlyTheHint) {
  apply();
  EXPECT_TRUE(view->showingPlaceholder());
  EXPECT_EQ(str(view->placeholderText()), "Select a flow to inspect it.");
  flows = {request(1, "GET", "https://a.example/")};
  apply();
  select(1);
  EXPECT_FALSE(view->showingPlaceholder());
  // Hidden from the list by the filter, it stays shown.
  model.SetFilter("host:elsewhere");
  refresh();
  EXPECT_FALSE(view->showingPlaceholder());
  // Deleted, or never there: the hint again.
  select(7);
  EXPECT_TRUE(view->showingPlaceholder());
  EXPECT_EQ(view->builds(), 1);
}

TEST_F(Inspector, HeadLine) {
  auto get = request(1, "GET", "https://shop.example.com/api/items?page=2");
  auto replay = request(2, "POST", "https://shop.example.com/cart");
  replay->ReplayedFrom = 1;
  replay->Resp.StatusCode = 404;
  auto failed = request(3, "PUT", "http://127.0.0.1:9/up");
  failed->Error = "dial tcp 127.0.0.1:9: connect: connection refused";
  failed->Duration = 2ms;
  auto ws = request(4, "GET", "wss://chat.example/socket");
  ws->Resp.StatusCode = 101;
  flows = {get, replay, failed, ws};
  apply();

  select(1);
  EXPECT_EQ(str(view->headMethod()), "GET");
  EXPECT_EQ(view->chipFill(), tint(kLightPalette.ok, 36));
  EXPECT_EQ(str(view->headURL()->shownHost()), "shop.example.com");
  EXPECT_EQ(str(view->headURL()->shownPath()), "/api/items?page=2");
  EXPECT_EQ(str(view->headStatus()), "200");
  EXPECT_EQ(view->headStatusColor(), kLightPalette.ok);
  EXPECT_EQ(str(view->headDuration()), " \u00B7 120ms");
  EXPECT_EQ(str(view->headReplay()), "");

  select(2);
  EXPECT_EQ(str(view->headMethod()), "POST");
  EXPECT_EQ(view->headStatusColor(), kLightPalette.warn);
  EXPECT_EQ(str(view->headReplay()), " \u21BB replay of #1");

  select(3);
  EXPECT_EQ(str(view->headStatus()), "dial tcp 127.0.0.1:9: connect: connection refused");
  EXPECT_EQ(view->headStatusColor(), kLightPalette.err);
  EXPECT_EQ(str(view->headReplay()), "");

  select(4);
  EXPECT_EQ(str(view->headMethod()), "WS");

  // A narrow pane keeps the host whole and cuts the rest at its end.
  select(1);
  view->resize(330, 500);
  QApplication::processEvents();
  const std::string path = str(view->headURL()->shownPath());
  EXPECT_EQ(str(view->headURL()->shownHost()), "shop.example.com");
  EXPECT_TRUE(path.ends_with("\u2026")) << path;
  EXPECT_TRUE(path.starts_with("/")) << path;
}

TEST_F(Inspector, TabsAreBuiltAgainOnlyWhenTheirKeyChanges) {
  auto a = request(1, "GET", "https://a.example/");
  auto b = request(2, "GET", "https://b.example/");
  flows = {a, b};
  apply();
  select(1);
  EXPECT_EQ(view->builds(), 1);

  // Refreshes, other flows arriving, a refresh with the same content: the
  // tabs stay as they are.
  refresh();
  flows.push_back(request(3, "GET", "https://c.example/"));
  apply();
  EXPECT_EQ(view->builds(), 1);

  view->tabs()->setCurrentIndex(inspectorView::kQuery);
  select(2);
  EXPECT_EQ(view->builds(), 2);
  EXPECT_EQ(view->tabs()->currentIndex(), inspectorView::kQuery);  // the tab stays open

  // The "Hex" switch in the Body tab.
  auto* hex = view->tabContent(inspectorView::kBody)->findChild<QCheckBox*>();
  ASSERT_NE(hex, nullptr);
  hex->click();
  QApplication::processEvents();
  EXPECT_TRUE(view->hexOn());
  EXPECT_EQ(view->builds(), 3);
  EXPECT_TRUE(view->tabContent(inspectorView::kBody)->findChild<QCheckBox*>()->isChecked());

  // The palette.
  SetThemeMode("dark");
  syncVariant();
  installTheme();
  refresh();
  EXPECT_EQ(view->builds(), 4);
  refresh();
  EXPECT_EQ(view->builds(), 4);

  // The flow's issues: a new one, a muted one; a code the flow does not
  // have changes nothing.
  issues = {{.Code = "cache.no-validator", .Severity = diag::Warning, .Detail = "GET https://b.example/", .FlowID = 2}};
  apply();
  EXPECT_EQ(view->builds(), 5);
  EXPECT_EQ(str(view->tabs()->tabText(inspectorView::kIssues)), "Issues (1)");
  model.ToggleMuted("json.invalid");
  refresh();
  EXPECT_EQ(view->builds(), 5);
  model.ToggleMuted("cache.no-validator");
  refresh();
  EXPECT_EQ(view->builds(), 6);
  EXPECT_EQ(str(view->tabs()->tabText(inspectorView::kIssues)), "Issues");

  // Another record with the same number, as after opening a session file.
  flows[1] = request(2, "GET", "https://b.example/");
  apply();
  EXPECT_EQ(view->builds(), 7);
}

TEST_F(Inspector, RawTextIsBuiltOnlyWhileItsTabIsShown) {
  auto a = request(1, "POST", "https://api.example/v1/items?x=1");
  a->Req.Header.add("Content-Type", "application/json");
  a->Req.Body = R"({"a":1})";
  a->Resp.Header.add("Content-Type", "application/octet-stream");
  a->Resp.Body = std::string("\x00\x01\x02", 3);
  auto b = request(2, "GET", "https://b.example/");
  flows = {a, b};
  apply();
  select(1);
  EXPECT_EQ(view->rawBuilds(), 0);
  EXPECT_EQ(view->rawText(), nullptr);

  view->tabs()->setCurrentIndex(inspectorView::kRaw);
  QApplication::processEvents();
  EXPECT_EQ(view->rawBuilds(), 1);
  ASSERT_NE(view->rawText(), nullptr);
  EXPECT_EQ(view->rawText()->text(), rawDump(*a));

  // Away and back with the same flow: nothing is built again.
  view->tabs()->setCurrentIndex(inspectorView::kHeaders);
  view->tabs()->setCurrentIndex(inspectorView::kRaw);
  refresh();
  EXPECT_EQ(view->rawBuilds(), 1);

  // Another flow while Raw is open: built at once.
  select(2);
  EXPECT_EQ(view->rawBuilds(), 2);
  EXPECT_EQ(view->rawText()->text(), rawDump(*b));

  // Another flow while Raw is not shown: built when it is.
  view->tabs()->setCurrentIndex(inspectorView::kBody);
  select(1);
  EXPECT_EQ(view->rawBuilds(), 2);
  view->tabs()->setCurrentIndex(inspectorView::kRaw);
  EXPECT_EQ(view->rawBuilds(), 3);

  // The whole text selected and copied.
  view->rawText()->selectAll();
  view->rawText()->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), rawDump(*a));
}

TEST_F(Inspector, LargeBinaryBodyDrawsOnlyTheLinesInView) {
  std::string body(proxy::kMaxCapture, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto big = request(1, "GET", "https://cdn.example/blob.bin");
  big->Resp.Header.add("Content-Type", "application/octet-stream");
  big->Resp.Body = std::move(body);
  flows = {big};
  apply();
  select(1);

  // The Body tab: the first 64 KiB as hex, and the note.
  const monoView* block = view->tabContent(inspectorView::kBody)->findChildren<monoView*>().back();
  EXPECT_EQ(block->lineCount(), 4096 + 2);  // the dump, an empty line, the note
  EXPECT_TRUE(block->text().ends_with("\n\u2026 truncated (showing 64 KiB of 10485760 bytes)"));

  view->tabs()->setCurrentIndex(inspectorView::kRaw);
  QApplication::processEvents();
  monoView* raw = view->rawText();
  ASSERT_NE(raw, nullptr);
  EXPECT_GT(raw->lineCount(), 655360);
  raw->viewport()->repaint();
  EXPECT_GT(raw->linesDrawn(), 10);
  EXPECT_LT(raw->linesDrawn(), 100);

  // The end of the dump, scrolled to, is there and drawn.
  raw->scrollToLine(raw->lineCount());
  raw->viewport()->repaint();
  EXPECT_GT(raw->firstVisibleLine(), 655000);
  EXPECT_LT(raw->linesDrawn(), 100);
  EXPECT_EQ(raw->line(raw->lineCount() - 2).substr(0, 8), "009ffff0");
}

// The raw text with its dumps written out only where read: every range
// reads as the same range of rawDump, and the lines begin where its lines
// do.
TEST_F(Inspector, RawTextReadsAsTheDump) {
  auto f = request(1, "POST", "https://h.example/up");
  f->Req.Header.add("Content-Type", "text/plain");
  f->Req.Body = "first line\nno line feed at the end";
  f->Resp.Header.add("Content-Type", "application/octet-stream");
  f->Resp.Body = std::string(16 * 5 + 7, '\x01');
  const std::string want = rawDump(*f);
  const textDoc doc(rawParts(*f), f);
  ASSERT_EQ(doc.size(), want.size());
  EXPECT_EQ(doc.str(), want);
  for (size_t b = 0; b < want.size(); b += 7) {
    for (size_t len : {0, 1, 5, 76, 77, 78, 200}) {
      std::string got;
      doc.read(got, b, b + len);
      ASSERT_EQ(got, want.substr(b, len)) << b << "+" << len;
    }
  }
  std::vector<uint32_t> starts;
  int cols = 0;
  doc.index(starts, cols);
  std::vector<uint32_t> wantStarts = {0};
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == '\n') wantStarts.push_back(static_cast<uint32_t>(i + 1));
  }
  EXPECT_EQ(starts, wantStarts);
  EXPECT_EQ(cols, 76);  // a full row of the dump
}

TEST_F(Inspector, HeaderRows) {
  auto f = request(1, "GET", "https://h.example/a?b=1");
  f->Req.Header.add("securitycontext", "tenant=acme");
  f->Req.Header.add("X-Twenty-Chars-Name1", "20");
  f->Req.Header.add("X-Nineteen-Chars-Nm", "19");
  f->Resp.Header.add("SecurityContext", "echo");
  f->Resp.Header.add("Content-Type", "application/json");
  f->Resp.Body = std::string(1229, 'x');
  f->Timing = {.DNS = 5ms, .Wait = 100ms};
  auto h2 = request(2, "GET", "https://h.example/");
  h2->Req.Header.add(":authority", "h.example");
  h2->Req.Header.add("1-digit", "d");
  h2->Req.Header.add("Accept", "*/*");
  h2->Resp.StatusCode = 599;
  h2->Resp.Proto = "";
  auto failed = request(3, "GET", "https://down.example/");
  failed->Error = "connection reset";
  failed->Resp.StatusCode = 0;  // before the head came
  failed->Duration = 5ms;
  flows = {f, h2, failed};
  issues = {{.Code = "cache.a", .Severity = diag::Warning, .Title = "A title", .Detail = "GET x \u2014 y",
             .Hint = "Send a validator.", .FlowID = 1},
            {.Code = "fail.b", .Severity = diag::Error, .FlowID = 1},
            {.Code = "info.c", .Severity = diag::Info, .FlowID = 1}};
  apply();

  select(1);
  std::vector<std::string> t = tab(inspectorView::kHeaders);
  EXPECT_EQ(after(t, "REQUEST HEADERS", 12),
            (std::vector<std::string>{":method", "GET", ":path", "/a?b=1", "SecurityContext", "tenant=acme",
                                      "CONTEXT", "X-Nineteen-Chars-Nm", "19", "X-Twenty-\u2026ars-Name1", "20",
                                      "Response "}));
  EXPECT_EQ(after(t, "Response ", 3),
            (std::vector<std::string>{"200", " OK \u00B7 application/json \u00B7 1.2 KB \u00B7 ", "120ms"}));
  // The same name among the response headers: as stored, no tag.
  EXPECT_EQ(after(t, "RESPONSE HEADERS", 5),
            (std::vector<std::string>{"Content-Type", "application/json", "Securitycontext", "echo", "TIMING"}));
  EXPECT_EQ(after(t, "TIMING", 2), (std::vector<std::string>{"dns 5ms", "wait (TTFB) 100ms"}));
  // The issue cards close the tab: icon, code, detail, hint; no title.
  EXPECT_EQ(after(t, "wait (TTFB) 100ms", 10),
            (std::vector<std::string>{"\u26A0", "cache.a", "GET x \u2014 y", "Send a validator.", "\u26D4", "fail.b",
                                      "", "\u2139", "info.c", ""}));
  EXPECT_FALSE(has(t, "A title"));
  EXPECT_EQ(str(view->tabs()->tabText(inspectorView::kIssues)), "Issues (3)");
  EXPECT_EQ(tab(inspectorView::kIssues)[1], "cache.a");

  // Pseudo-headers of its own: nothing synthesised; ":" sorts after digits.
  select(2);
  t = tab(inspectorView::kHeaders);
  EXPECT_EQ(after(t, "REQUEST HEADERS", 7),
            (std::vector<std::string>{"1-Digit", "d", ":authority", "h.example", "Accept", "*/*", "Response "}));
  EXPECT_EQ(after(t, "Response ", 3), (std::vector<std::string>{"599", " \u00B7 0 B \u00B7 ", "120ms"}));
  EXPECT_EQ(after(t, "RESPONSE HEADERS", 1), (std::vector<std::string>{"(none)"}));
  EXPECT_FALSE(has(t, "TIMING"));  // no phase took time
  EXPECT_EQ(str(view->tabs()->tabText(inspectorView::kIssues)), "Issues");
  EXPECT_EQ(tab(inspectorView::kIssues), (std::vector<std::string>{"(no issues for this flow)"}));

  select(3);
  t = tab(inspectorView::kHeaders);
  EXPECT_EQ(after(t, "Response ", 2), (std::vector<std::string>{"connection reset", " \u00B7 5ms"}));
  EXPECT_FALSE(has(t, "RESPONSE HEADERS"));
}

// The head came, then the body broke off: the failure stays in sight and
// what arrived is shown with it.
TEST_F(Inspector, ABodyThatBrokeOffShowsWhatArrived) {
  auto cut = request(1, "GET", "https://h.example/big.txt");
  cut->Req.Header.add("Accept", "*/*");
  cut->Resp.Header.add("Content-Type", "text/plain");
  cut->Resp.Header.add("Content-Length", "1000000");
  cut->Resp.Body = "the first part";
  cut->Error = "unexpected EOF";
  cut->Duration = 5ms;
  auto empty = request(2, "GET", "https://h.example/none");
  empty->Error = "unexpected EOF";
  flows = {cut, empty};
  apply();

  select(1);
  EXPECT_EQ(str(view->headStatus()), "unexpected EOF");
  EXPECT_EQ(view->headStatusColor(), kLightPalette.err);
  std::vector<std::string> t = tab(inspectorView::kHeaders);
  EXPECT_EQ(after(t, "Response ", 4), (std::vector<std::string>{"200", " OK \u00B7 text/plain \u00B7 14 B \u00B7 ",
                                                                 "unexpected EOF", " \u00B7 5ms"}));
  EXPECT_EQ(after(t, "RESPONSE HEADERS", 4),
            (std::vector<std::string>{"Content-Length", "1000000", "Content-Type", "text/plain"}));
  EXPECT_TRUE(has(tab(inspectorView::kBody), "RESPONSE BODY \u00B7 14 B"));
  EXPECT_EQ(view->tabContent(inspectorView::kBody)->findChildren<monoView*>().back()->text(), "the first part");
  EXPECT_EQ(rawDump(*cut),
            "GET /big.txt HTTP/1.1\nAccept: */*\n\n\nHTTP/1.1 200 OK\nContent-Length: 1000000\n"
            "Content-Type: text/plain\n\nthe first part\n\nunexpected EOF");
  EXPECT_EQ(rawDump(*empty), "GET /none HTTP/1.1\n\n\nHTTP/1.1 200 OK\n\n\nunexpected EOF");
}

// Through the proxy from an origin that sends its head and part of its
// body and then breaks off: the flow reaches the window failed, with the
// status, the headers and the bytes that came.
TEST(InspectorLive, ABodyThatBrokeOffReachesTheWindowWithWhatArrived) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "Qt's painting threads are invisible to the thread checker";
#endif
  using pelwin::testing::TestConn;
  const std::string part(3000, 'p');
  pelwin::testing::TestServer origin([&](TestConn& c) {
    auto req = c.readRequest();
    if (!req) return;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Origin: yes\r\n";
    if (req->path == "/chunk") {
      c.write(head + "Transfer-Encoding: chunked\r\n\r\n" + fmt::format("{:x}\r\n", part.size()) + part +
              "\r\nzz\r\n");
    } else {
      c.write(head + "Content-Length: 100000\r\n\r\n" + part);
    }
    if (req->path == "/reset") {
      // Time for the proxy to read what was sent before the reset drops it.
      std::this_thread::sleep_for(100ms);
      c.resetOnClose();
    }
  });
  ui::testing::LiveWindow w;
  inspectorView* insp = nullptr;
  for (QWidget* c : w.app->window()->findChildren<QWidget*>()) {
    if (auto* i = dynamic_cast<inspectorView*>(c)) insp = i;
  }
  ASSERT_NE(insp, nullptr);
  for (const char* path : {"/reset", "/short", "/chunk"}) {
    SCOPED_TRACE(path);
    EXPECT_NE(w.curl({"-o", "/dev/null", "http://" + origin.addr() + path}).status, 0);
    auto f = w.take();
    ASSERT_FALSE(f->Error.empty());
    EXPECT_EQ(f->Resp.Body, part);

    const std::vector<listRow> rows = listRows(w.model());
    rowItem item;
    ASSERT_TRUE(updateRow(flowRowIdx(rows, f->ID), rows, w.model(), item));
    EXPECT_EQ(item.status, (shownText{"200", StatusColor(0)}));
    w.model().SetSelected(f->ID);
    insp->Refresh();
    const std::vector<std::string> t = texts(insp->tabContent(inspectorView::kHeaders));
    EXPECT_EQ(after(t, "Response ", 3), (std::vector<std::string>{"200", " OK \u00B7 text/plain \u00B7 2.9 KB \u00B7 ",
                                                                   f->Error}));
    EXPECT_TRUE(has(t, "RESPONSE HEADERS"));
    EXPECT_TRUE(has(t, "X-Origin"));
    EXPECT_TRUE(rawDump(*f).ends_with(part + "\n\n" + f->Error));
  }
}

// Heads no real server sends, as a HAR file can hold them: the tables show
// their first rows and say how many more there are; the Raw tab has all.
TEST_F(Inspector, EnormousHeadsShowTheirFirstRows) {
  constexpr int kMany = 100000;
  auto headers = request(1, "GET", "https://h.example/a");
  for (int i = 0; i < kMany; ++i) headers->Req.Header.add(fmt::format("X-Field-{:06d}", i), fmt::format("v{}", i));
  // Cookies and findings by the thousand are enough to pass the cap.
  constexpr int kCookies = 1000;
  for (int i = 0; i < kCookies; ++i) {
    headers->Resp.Header.add("Set-Cookie", fmt::format("s{:06d}=1", i));
    // A finding for each, as the cookie rules make them.
    issues.push_back({.Code = "cookie.missing-secure", .Severity = diag::Warning,
                      .Detail = fmt::format("GET https://h.example/a: \"s{:06d}\" set without Secure", i),
                      .FlowID = 1, .Key = std::to_string(i)});
  }
  std::string url = "https://h.example/search?";
  for (int i = 0; i < kMany; ++i) url += fmt::format("{}p{:06d}={}", i ? "&" : "", i, i);
  auto query = request(2, "GET", url);
  flows = {headers, query};
  apply();

  select(1);
  std::vector<std::string> t = tab(inspectorView::kHeaders);
  EXPECT_EQ(after(t, ":path", 5), (std::vector<std::string>{"/a", "X-Field-000000", "v0", "X-Field-000001", "v1"}));
  EXPECT_EQ(after(t, "X-Field-000199", 3), (std::vector<std::string>{"v199", "\u2026 and 99800 more", "Response "}));
  EXPECT_EQ(after(t, "RESPONSE HEADERS", 2), (std::vector<std::string>{"Set-Cookie", "s000000=1"}));
  EXPECT_TRUE(has(t, "s000199=1"));
  EXPECT_FALSE(has(t, "s000200=1"));
  EXPECT_LT(view->tabContent(inspectorView::kHeaders)->findChildren<QWidget*>().size(), 5000);
  view->tabs()->setCurrentIndex(inspectorView::kRaw);
  QApplication::processEvents();
  ASSERT_NE(view->rawText(), nullptr);
  EXPECT_EQ(view->rawText()->line(kMany), "X-Field-099999: v99999");
  EXPECT_EQ(view->rawText()->line(kMany + kCookies + 3), "Set-Cookie: s000999=1");
  EXPECT_EQ(t.back(), "\u2026 and 800 more");  // after the issue cards
  t = tab(inspectorView::kIssues);
  EXPECT_EQ(std::count(t.begin(), t.end(), "cookie.missing-secure"), 200);
  EXPECT_EQ(t.back(), "\u2026 and 800 more");
  EXPECT_EQ(str(view->tabs()->tabText(inspectorView::kIssues)), "Issues (1000)");

  view->tabs()->setCurrentIndex(inspectorView::kQuery);
  select(2);
  t = tab(inspectorView::kQuery);
  ASSERT_EQ(t.size(), 2 * kTableRows + 1);
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 4), (std::vector<std::string>{"p000000", "0", "p000001", "1"}));
  EXPECT_EQ(std::vector<std::string>(t.end() - 3, t.end()),
            (std::vector<std::string>{"p000199", "199", "\u2026 and 99800 more"}));
}

TEST_F(Inspector, BodiesAsTheyAreBest) {
  const std::string json = R"({"name":"Ada","tags":["x"],"id":7})";
  auto gz = request(1, "GET", "https://api.example/user");
  gz->Resp.Header.add("Content-Type", "application/json");
  gz->Resp.Header.add("Content-Encoding", "gzip");
  gz->Resp.Body = recorded(gzip(json), "gzip");
  auto img = request(2, "GET", "https://cdn.example/logo.png");
  img->Resp.Header.add("Content-Type", "image/png");
  img->Resp.Body = picture(48, 20);
  auto svg = request(3, "GET", "https://cdn.example/logo.svg");
  svg->Resp.Header.add("Content-Type", "image/svg+xml");
  svg->Resp.Body = "<svg/>";
  auto jpeg = request(4, "GET", "https://cdn.example/photo");  // no type: the signature tells
  jpeg->Resp.Body = picture(30, 10, "JPG");
  auto gif = request(5, "GET", "https://cdn.example/pixel.gif");
  gif->Resp.Header.add("Content-Type", "image/gif");
  gif->Resp.Body = kGIF;
  flows = {gz, img, svg, jpeg, gif};
  apply();
  // The picture shown for a flow, as drawn.
  auto pictureOf = [&](int64_t id) {
    select(id);
    auto* w = view->tabContent(inspectorView::kBody)->findChild<QWidget*>("picture");
    return w ? w->grab().toImage() : QImage();
  };

  select(1);
  std::vector<std::string> t = tab(inspectorView::kBody);
  EXPECT_EQ(t, (std::vector<std::string>{"Hex", "REQUEST BODY \u00B7 0 B", "(empty)", "RESPONSE BODY \u00B7 34 B"}));
  auto blocks = view->tabContent(inspectorView::kBody)->findChildren<monoView*>();
  ASSERT_EQ(blocks.size(), 1);
  EXPECT_EQ(blocks[0]->text(), "{\n  \"id\": 7,\n  \"name\": \"Ada\",\n  \"tags\": [\n    \"x\"\n  ]\n}");

  // Pictures at their own size in pixels.
  EXPECT_EQ(pictureOf(4).size(), QSize(30, 10));
  EXPECT_EQ(pictureOf(5).size(), QSize(1, 1));
  const QImage shown = pictureOf(2);
  EXPECT_EQ(shown.size(), QSize(48, 20));
  EXPECT_EQ(shown.pixelColor(30, 3), QColor(40, 120, 200));
  EXPECT_TRUE(view->tabContent(inspectorView::kBody)->findChildren<monoView*>().empty());
  view->setHex(true);
  blocks = view->tabContent(inspectorView::kBody)->findChildren<monoView*>();
  ASSERT_EQ(blocks.size(), 1);
  EXPECT_EQ(blocks[0]->text(), hexDump(img->Resp.Body));
  view->setHex(false);

  // An SVG is an image the decoders do not read: a hex dump.
  select(3);
  blocks = view->tabContent(inspectorView::kBody)->findChildren<monoView*>();
  ASSERT_EQ(blocks.size(), 1);
  EXPECT_EQ(blocks[0]->text(), hexDump("<svg/>"));
}

// What is written on file descriptor 2 while `f` runs.
template <class F>
std::string standardErrorOf(F f) {
  std::fflush(stderr);
  FILE* sink = std::tmpfile();
  const int saved = ::dup(2);
  ::dup2(::fileno(sink), 2);
  f();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string out;
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;) out += static_cast<char>(c);
  std::fclose(sink);
  return out;
}

// Bodies that look like pictures and are not, or are cut short: each is
// shown as a hex dump, and the decoders say nothing on standard error,
// which is the engine's.
TEST_F(Inspector, BrokenPicturesSayNothing) {
  const std::string png = picture(48, 20), jpeg = picture(30, 10, "JPG");
  std::string badCRC = png;
  badCRC[29] ^= 0x55;  // inside the IHDR chunk's CRC
  const std::pair<std::string, std::string> cases[] = {
      {"png cut short", png.substr(0, png.size() / 2)},
      {"png signature only", "\x89PNG\r\n\x1a\n" + std::string(40, 'x')},
      {"png with a bad checksum", badCRC},
      {"jpeg cut short", jpeg.substr(0, jpeg.size() / 2)},
      {"jpeg signature only", "\xff\xd8\xff" + std::string(40, 'x')},
      {"gif signature only", "GIF89a" + std::string(40, 'x')},
  };
  flows.clear();
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto f = request(static_cast<int64_t>(i + 1), "GET", "https://cdn.example/p");
    f->Resp.Body = cases[i].second;
    flows.push_back(f);
  }
  apply();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    const std::string said = standardErrorOf([&] {
      select(static_cast<int64_t>(i + 1));
      QApplication::processEvents();
    });
    // The offscreen platform's own complaint about window sizes is no
    // decoder's.
    std::string rest = said;
    const std::string platform = "This plugin does not support propagateSizeHints()\n";
    for (size_t at; (at = rest.find(platform)) != std::string::npos;) rest.erase(at, platform.size());
    EXPECT_EQ(rest, "") << said;
    QList<monoView*> blocks = view->tabContent(inspectorView::kBody)->findChildren<monoView*>();
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0]->text(), hexDump(cases[i].second));
  }
}

TEST_F(Inspector, QueryTable) {
  flows = {request(1, "GET", "https://h.example/p?b=2&a=1&a=0"), request(2, "GET", "https://h.example/p")};
  apply();
  select(1);
  EXPECT_EQ(tab(inspectorView::kQuery), (std::vector<std::string>{"a", "1", "a", "0", "b", "2"}));
  select(2);
  EXPECT_EQ(tab(inspectorView::kQuery), (std::vector<std::string>{"(no query parameters)"}));
}

TEST_F(Inspector, TextBlocksSelectWhatTheMouseCovers) {
  // Two lines with characters of two and three bytes, and a line too long
  // to lay out whole.
  std::string longLine(20000, 'a');
  longLine.replace(10000, 3, "XYZ");
  monoView v(textDoc("h\u00E9llo w\u00F6rld\n\u65E5\u672C\u8A9E text\n" + longLine), monoView::Scrolling);
  v.resize(400, 200);
  v.show();
  QApplication::processEvents();
  const QFontMetricsF fm(v.font());
  const qreal zero = fm.horizontalAdvance('0');
  const qreal lineH = std::ceil(fm.lineSpacing());
  auto at = [&](int col, int line) {
    return QPointF(4 + (col + 0.25) * zero, 4 + (line + 0.5) * lineH).toPoint();
  };

  QTest::mousePress(v.viewport(), Qt::LeftButton, {}, at(1, 0));
  QTest::mouseMove(v.viewport(), at(3, 1));
  QTest::mouseRelease(v.viewport(), Qt::LeftButton, {}, at(3, 1));
  // Columns in the wide line count as wide as their glyphs are drawn; at
  // least the first wide character is in.
  const std::string sel = v.selectedText();
  EXPECT_TRUE(sel.starts_with("\u00E9llo w\u00F6rld\n\u65E5")) << sel;

  QTest::mouseDClick(v.viewport(), Qt::LeftButton, {}, at(8, 0));
  EXPECT_EQ(v.selectedText(), "w\u00F6rld");

  // Scrolled far along the long line, the column under the pointer is found
  // without laying out the line.
  v.horizontalScrollBar()->setValue(static_cast<int>(std::lround(10000 * zero)));
  QTest::mouseDClick(v.viewport(), Qt::LeftButton, {}, at(1, 2));
  EXPECT_EQ(v.selectedText(), longLine);  // one word, all of it
  QTest::mousePress(v.viewport(), Qt::LeftButton, {}, at(0, 2));
  QTest::mouseRelease(v.viewport(), Qt::LeftButton, {}, at(3, 2));
  EXPECT_EQ(v.selectedText(), "XYZ");

  v.select(0, 5);
  QTest::keyClick(&v, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "h\u00E9ll");
}

TEST_F(Inspector, TimingBarEndsAtTheRightEdge) {
  auto segs = waterfallSegs({.DNS = 5ms, .Connect = 15ms, .TLS = 30ms, .Wait = 150ms, .Receive = 50ms});
  waterfallBar* bar = newWaterfallBar(segs);
  std::unique_ptr<QWidget> holder(bar);
  bar->resize(333, 22);
  const std::vector<QRect> r = bar->segmentRects();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].x(), 0);
  for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].x(), r[i - 1].x() + r[i - 1].width());
  EXPECT_EQ(r.back().x() + r.back().width(), 333);
  EXPECT_EQ(bar->minimumSizeHint(), QSize(0, 22));
}

// Lets the layout passes that a change of size sets off run to their end.
void settle() {
  for (int i = 0; i < 8; ++i) QApplication::processEvents();
}

// Renders of the pane where PELWIN_RENDER_DIR says, to be judged by eye: a
// JSON, an HTML, an image and a failed flow, light and dark.
TEST_F(Inspector, Renders) {
  const QString dir = qEnvironmentVariable("PELWIN_RENDER_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "set PELWIN_RENDER_DIR to write the renders";
  QDir().mkpath(dir);

  auto json = request(1, "GET", "https://api.shop.example.com/v2/users/42/orders?limit=20&cursor=eyJpZCI6MTB9");
  json->Req.Header.add("Accept", "application/json");
  json->Req.Header.add("SecurityContext", "tenant=acme; role=buyer");
  json->Req.Header.add("User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko)");
  json->Req.Header.add("Cookie", "session=" + std::string(120, 'f') + "; theme=dark");
  json->Resp.Header.add("Content-Type", "application/json; charset=utf-8");
  json->Resp.Header.add("Cache-Control", "no-store");
  json->Resp.Header.add("X-Request-Identifier-Long", "4f6c2a");
  json->Resp.Body = R"({"orders":[{"id":10,"total":12.5,"items":["book","pen"]},{"id":11,"total":3}],"next":null})";
  json->Timing = {.DNS = 5ms, .Connect = 15ms, .TLS = 30ms, .Send = 1ms, .Wait = 150ms, .Receive = 50ms};
  json->Duration = 251ms;
  json->ReplayedFrom = 7;
  auto html = request(2, "GET", "https://www.example.org/");
  html->Resp.Header.add("Content-Type", "text/html");
  html->Resp.Body =
      "<!doctype html>\n<html>\n  <head><title>Example</title></head>\n  <body><p>Hi</p></body>\n</html>\n";
  html->Timing = {.Wait = 120ms};
  auto img = request(3, "GET", "https://cdn.example/logo.png");
  img->Resp.Header.add("Content-Type", "image/png");
  img->Resp.Body = picture(160, 60);
  img->Timing = {.Blocked = 3ms, .Wait = 40ms, .Receive = 10ms};
  auto failed = request(4, "POST", "https://down.example/api/submit");
  failed->Req.Header.add("Content-Type", "application/x-www-form-urlencoded");
  failed->Req.Body = "a=1&b=2";
  failed->Error = "dial tcp 10.0.0.9:443: connect: connection refused";
  failed->Resp.StatusCode = 0;
  failed->Duration = 3ms;
  failed->Timing = {.Blocked = 1ms, .DNS = 2ms};
  // The head came, the body broke off.
  auto cut = request(5, "GET", "https://cdn.example/reports/2024.csv");
  cut->Req.Header.add("Accept", "text/csv");
  cut->Resp.Header.add("Content-Type", "text/csv");
  cut->Resp.Header.add("Content-Length", "48213");
  cut->Resp.Body = "id,name,total\n1,Ada,12.50\n2,Grace,3.00\n3,Lin";
  cut->Error = "read tcp 127.0.0.1:51234->127.0.0.1:443: read: connection reset by peer";
  cut->Duration = 87ms;
  cut->Timing = {.Connect = 2ms, .Wait = 30ms, .Receive = 55ms};
  // A head of thousands of headers.
  auto huge = request(6, "GET", "https://h.example/many");
  for (int i = 0; i < 3000; ++i) huge->Req.Header.add(fmt::format("X-Field-{:06d}", i), fmt::format("v{}", i));
  flows = {json, html, img, failed, cut, huge};
  // On the panel, as the window shows it.
  surface* panel = newSurface(view.get(), palFill(&Palette::panel));
  std::unique_ptr<QWidget> holder(panel);
  panel->resize(760, 720);
  panel->show();
  issues = {{.Code = "cache.no-validator", .Severity = diag::Warning,
             .Detail = "GET https://api.shop.example.com/v2/users/42/orders \u2014 no ETag or Last-Modified",
             .Hint = "Send an ETag so that clients can revalidate.", .FlowID = 1},
            {.Code = "upstream.refused", .Severity = diag::Error,
             .Detail = "POST https://down.example/api/submit \u2014 connection refused", .FlowID = 4},
            {.Code = "info.note", .Severity = diag::Info, .Detail = "a note", .FlowID = 4}};
  apply();

  struct Shot {
    int64_t id;
    const char* name;
    int tab;
  };
  const Shot shots[] = {{1, "json", inspectorView::kHeaders}, {1, "json-body", inspectorView::kBody},
                        {2, "html", inspectorView::kBody},    {3, "image", inspectorView::kBody},
                        {4, "failed", inspectorView::kHeaders}, {4, "failed-raw", inspectorView::kRaw},
                        {1, "json-query", inspectorView::kQuery}, {4, "failed-issues", inspectorView::kIssues},
                        {5, "cut", inspectorView::kHeaders},     {5, "cut-raw", inspectorView::kRaw},
                        {6, "many-headers", inspectorView::kHeaders}};
  for (const char* mode : {"light", "dark"}) {
    SetThemeMode(mode);
    syncVariant();
    installTheme();
    panel->restyle();
    for (const Shot& s : shots) {
      view->tabs()->setCurrentIndex(s.tab);
      select(s.id);
      settle();
      panel->grab().save(dir + "/inspector-" + s.name + "-" + mode + ".png");
      if (s.id == 6) {
        // Where its table ends.
        auto* area = static_cast<QScrollArea*>(view->tabs()->widget(s.tab));
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        settle();
        panel->grab().save(dir + "/inspector-" + s.name + "-end-" + mode + ".png");
        area->verticalScrollBar()->setValue(0);
      }
    }
  }
  // The image as hex, and the JSON flow in a narrow pane.
  view->tabs()->setCurrentIndex(inspectorView::kBody);
  select(3);
  view->setHex(true);
  settle();
  panel->grab().save(dir + "/inspector-image-hex-dark.png");
  view->setHex(false);
  view->tabs()->setCurrentIndex(inspectorView::kHeaders);
  select(1);
  panel->resize(420, 600);
  settle();
  panel->grab().save(dir + "/inspector-json-narrow-dark.png");
  select(0);
  panel->grab().save(dir + "/inspector-empty.png");
  view->setParent(nullptr);  // the fixture's own
}

}  // namespace
}  // namespace pelwin::ui
