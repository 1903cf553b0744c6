// The request composer and replay: the window and the faults of its form,
// and sends through the real proxy to a loopback origin, reported on the
// main window's status line.
#include "ui/composer.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "livewin.h"
#include "support/ports.h"
#include "ui/statusbar.h"

namespace pelwin::ui {
namespace composer_test {

using testing::LiveWindow;
using testing::valuesOf;
using testing::waitFor;
using testing::Window;
using testing::windowsTitled;

// A composer window's parts, found by what the user sees.
struct composer {
  QWidget* win = nullptr;
  QLineEdit* method = nullptr;
  QLineEdit* url = nullptr;
  QPlainTextEdit* headers = nullptr;
  QPlainTextEdit* body = nullptr;
  canvasText* status = nullptr;

  explicit composer(QWidget* w) : win(w) {
    for (QLineEdit* e : w->findChildren<QLineEdit*>()) {
      if (e->placeholderText() == "GET") method = e;
      if (e->placeholderText() == "https://\u2026") url = e;
    }
    for (QPlainTextEdit* e : w->findChildren<QPlainTextEdit*>()) {
      if (e->placeholderText() == "Name: value  \u2014  one per line") headers = e;
      if (e->placeholderText() == "(request body)") body = e;
    }
    // The footer's status line is the window's last text.
    status = w->findChildren<canvasText*>().back();
  }
  void fill(const QString& m, const QString& u, const QString& h, const QString& b) {
    method->setText(m);
    url->setText(u);
    headers->setPlainText(h);
    body->setPlainText(b);
  }
  void press(const QString& text) {
    for (QPushButton* b : win->findChildren<QPushButton*>()) {
      if (b->text() == text) return b->click();
    }
    ADD_FAILURE() << "no button " << text.toStdString();
  }
};

composer only(App& app, const QString& title) {
  std::vector<QWidget*> wins = windowsTitled(app, title);
  EXPECT_EQ(wins.size(), 1u) << title.toStdString();
  return composer(wins.empty() ? nullptr : wins.back());
}

std::string statusLine(App& app) { return app.status()->msg()->text().toStdString(); }

TEST(Composer, FormFaultsStayInTheWindow) {
  Window w;
  w.app->doCompose();
  w.app->doCompose();
  ASSERT_EQ(windowsTitled(*w.app, "Pelwin \u2014 compose").size(), 2u);  // not modal, not tracked
  composer c(windowsTitled(*w.app, "Pelwin \u2014 compose").back());
  ASSERT_TRUE(c.method && c.url && c.headers && c.body);
  EXPECT_EQ(c.win->size(), QSize(640, 520));
  EXPECT_EQ(c.method->width(), 96);
  for (const QString& s : {c.method->text(), c.url->text(), c.headers->toPlainText(), c.body->toPlainText()}) {
    EXPECT_TRUE(s.isEmpty());
  }

  struct Case {
    QString method, url, headers;
    std::string want;
  };
  const Case cases[] = {
      {"", "", "", "url: \"\" is not absolute (want http://\u2026 or https://\u2026)"},
      {"", "ftp://h.example/x", "", "url: unsupported scheme \"ftp\" (want http or https)"},
      {"", "https://h.example/", "Accept: */*\n\nAccept", "line 3: want \"Name: value\", got \"Accept\""},
      {"GE T", "https://h.example/", "", "request: net/http: invalid method \"GE T\""},
  };
  for (const Case& k : cases) {
    c.fill(k.method, k.url, k.headers, "body");
    c.press("Send");
    EXPECT_EQ(c.status->text().toStdString(), k.want);
    EXPECT_EQ(c.status->color(), pal().err);
    // Still open, with what was typed.
    EXPECT_TRUE(c.win->isVisible());
    EXPECT_EQ(c.url->text(), k.url);
    EXPECT_EQ(c.body->toPlainText(), "body");
  }
  c.press("Cancel");
  EXPECT_EQ(windowsTitled(*w.app, "Pelwin \u2014 compose").size(), 1u);
  EXPECT_EQ(statusLine(*w.app), "");
}

TEST(Composer, ReplayStartsFromTheSelectedFlow) {
  Window w;
  w.app->doReplay();
  EXPECT_EQ(statusLine(*w.app), "select a flow to replay");
  EXPECT_TRUE(windowsTitled(*w.app, "Pelwin \u2014 replay #0").empty());

  // As an imported HAR file may have it: pseudo-headers beside the others.
  auto f = testing::flowTo(7, "https://api.example/v1/items?q=1");
  f->Req.Method = "PUT";
  f->Req.Header.add(":authority", "api.example");
  f->Req.Header.add("Content-Type", "application/json");
  f->Req.Header.add(":path", "/v1/items?q=1");
  f->Req.Header.add("Accept", "*/*");
  f->Req.Body = "{\"a\": 1}";
  w.add(f);
  w.settle();
  w.model().SetSelected(7);
  w.app->doReplay();
  composer c = only(*w.app, "Pelwin \u2014 replay #7");
  ASSERT_TRUE(c.win);
  EXPECT_EQ(c.method->text(), "PUT");
  EXPECT_EQ(c.url->text(), "https://api.example/v1/items?q=1");
  EXPECT_EQ(c.headers->toPlainText(), "Accept: */*\nContent-Type: application/json");
  EXPECT_EQ(c.body->toPlainText(), "{\"a\": 1}");

  // A selection the store no longer holds is no selection.
  w.st->Clear();
  w.settle();
  w.model().SetSelected(7);
  w.app->doReplay();
  EXPECT_EQ(statusLine(*w.app), "select a flow to replay");
  EXPECT_EQ(windowsTitled(*w.app, "Pelwin \u2014 replay #7").size(), 1u);
}

TEST(ComposerLive, ReplayGoesThroughTheProxyAndIsRecordedAsOne) {
  testing::echoOrigin origin;
  LiveWindow w;
  auto r = w.curl({"-H", "X-Trace: 1", "-d", "a=1&b=2", origin.url("/form?x=1")});
  ASSERT_EQ(r.status, 0) << r.err;
  auto first = w.take();
  w.model().SetSelected(first->ID);
  w.app->doReplay();
  composer c = only(*w.app, QString::fromStdString(fmt::format("Pelwin \u2014 replay #{}", first->ID)));
  ASSERT_TRUE(c.win);
  // A value the user typed for the action header is replaced.
  c.headers->setPlainText(c.headers->toPlainText() + "\nX-Pelwin-Action: compose");
  c.press("Send");
  EXPECT_FALSE(c.win->isVisible());

  const std::string prefix = fmt::format("replayed #{} \u2192 200 in ", first->ID);
  ASSERT_TRUE(waitFor([&] { return w.status().starts_with(prefix); })) << w.status();
  EXPECT_EQ(statusLine(*w.app), w.status());
  // The flow the replay caused is drawn, and the result stays in view.
  auto again = w.take();
  EXPECT_TRUE(statusLine(*w.app).starts_with(prefix)) << statusLine(*w.app);
  EXPECT_EQ(again->ReplayedFrom, first->ID);
  EXPECT_EQ(again->Req.Method, "POST");
  EXPECT_EQ(again->Req.URL->string(), first->Req.URL->string());
  EXPECT_EQ(again->Req.Body, "a=1&b=2");
  EXPECT_FALSE(again->Req.Header.has("X-Pelwin-Action"));
  EXPECT_EQ(w.model().FlowCount(), 2);

  std::vector<pelwin::testing::TestRequest> seen = origin.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].path, "/form?x=1");
  EXPECT_EQ(seen[1].content, "a=1&b=2");
  EXPECT_EQ(valuesOf(seen[1], "X-Trace"), std::vector<std::string>{"1"});
  EXPECT_EQ(valuesOf(seen[1], "User-Agent"), valuesOf(seen[0], "User-Agent"));
  EXPECT_TRUE(valuesOf(seen[1], "X-Pelwin-Action").empty());
}

TEST(ComposerLive, ComposedRequestsReachTheOriginAsTyped) {
  testing::echoOrigin origin;
  LiveWindow w;
  // Several lines, a tab, non-ASCII letters, no final line feed.
  const std::string body = "{\"name\": \"Zo\u00eb \u2014 \u65e5\u672c\",\n\t\"n\": [1, 2]}";
  w.app->doCompose();
  composer c = only(*w.app, "Pelwin \u2014 compose");
  ASSERT_TRUE(c.win);
  c.fill(" post ", QString::fromStdString(origin.url("/submit")),
         "content-type: application/json\r\n\r\nX-Two: a\nx-two: b\nX-Pelwin-Action: replay; from=3",
         QString::fromStdString(body));
  c.press("Send");
  ASSERT_TRUE(waitFor([&] { return w.status().starts_with("sent \u2192 200 in "); })) << w.status();
  auto f = w.take();
  EXPECT_EQ(w.model().FlowCount(), 1);
  EXPECT_TRUE(statusLine(*w.app).starts_with("sent \u2192 200 in ")) << statusLine(*w.app);
  EXPECT_EQ(f->ReplayedFrom, 0);
  EXPECT_EQ(f->Req.Method, "POST");
  EXPECT_EQ(f->Req.Body, body);

  // With the headers cleared, nothing but the framing goes out.
  w.app->doCompose();
  c = only(*w.app, "Pelwin \u2014 compose");
  c.fill("", QString::fromStdString(origin.url("/bare")), "", "");
  c.press("Send");
  ASSERT_TRUE(waitFor([&] { return origin.seen().size() == 2; }));
  ASSERT_TRUE(waitFor([&] { return w.status().starts_with("sent \u2192 200 in "); })) << w.status();

  std::vector<pelwin::testing::TestRequest> seen = origin.seen();
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].content, body);
  EXPECT_EQ(valuesOf(seen[0], "Content-Length"), std::vector<std::string>{std::to_string(body.size())});
  EXPECT_EQ(valuesOf(seen[0], "Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(valuesOf(seen[0], "X-Two"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(valuesOf(seen[0], "X-Pelwin-Action").empty());
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].path, "/bare");
  std::vector<std::string> names;
  for (const auto& fld : seen[1].fields) names.push_back(fld.name);
  EXPECT_EQ(names, std::vector<std::string>{"Host"});
}

TEST(ComposerLive, FailuresAreReportedOnTheStatusLine) {
  const std::string closed = "127.0.0.1:" + std::to_string(pelwin::testing::freePort());
  {
    // An origin nobody listens on: the proxy answers with an error status,
    // which counts as an answer.
    LiveWindow w;
    w.app->doCompose();
    composer c = only(*w.app, "Pelwin \u2014 compose");
    c.fill("", "http://" + QString::fromStdString(closed) + "/", "", "");
    c.press("Send");
    ASSERT_TRUE(waitFor([&] { return w.status().starts_with("sent \u2192 500 in "); })) << w.status();
  }
  // The local proxy itself out of reach: the send fails.
  LiveWindow w("light", closed);
  w.app->doCompose();
  composer c = only(*w.app, "Pelwin \u2014 compose");
  c.fill("", "http://h.example/x", "", "");
  c.press("Send");
  ASSERT_TRUE(waitFor([&] { return !w.status().empty(); }));
  EXPECT_TRUE(w.status().starts_with("compose: Get \"http://h.example/x\": ")) << w.status();
  EXPECT_NE(w.status().find("connection refused"), std::string::npos) << w.status();
  EXPECT_EQ(statusLine(*w.app), w.status());
  // The window goes on: another composer opens and checks its form.
  w.app->doCompose();
  c = only(*w.app, "Pelwin \u2014 compose");
  c.press("Send");
  EXPECT_EQ(c.status->text().toStdString(), "url: \"\" is not absolute (want http://\u2026 or https://\u2026)");
}

}  // namespace
}  // namespace pelwin::ui
