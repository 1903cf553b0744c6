#include "ui/composer.h"

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QGridLayout>
#include <QLineEdit>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "source/proxy/action.h"
#include "ui/app.h"
#include "ui/chrome.h"
#include "ui/dialog.h"
#include "ui/model/compose.h"

namespace pelwin::ui {

namespace {


std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

// Reads a response body to its end without keeping it, then closes it.
base::Result<void> discard(engine::Body& body) {
  char buf[16 * 1024];
  for (;;) {
    auto n = body.read(buf, sizeof buf);
    if (!n) {
      body.close();
      return base::fail(n.error());
    }
    if (*n == 0) break;
  }
  body.close();
  return {};
}

}  // namespace

QWidget* openReqModal(App& app, const QString& title, const QString& method, const QString& url,
                      const QString& headers, const QString& body, std::function<void(engine::Request)> onSend) {
  QLineEdit* methodEntry = monoEntry(method, "GET");
  QLineEdit* urlEntry = monoEntry(url, qs("https://\u2026"));
  methodEntry->setFixedSize(96, methodEntry->minimumSizeHint().height());
  QPlainTextEdit* headerEntry = monoArea(headers, qs("Name: value  \u2014  one per line"));
  QPlainTextEdit* bodyEntry = monoArea(body, "(request body)");

  auto* areas = new QWidget;
  auto* grid = new QGridLayout(areas);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(kPadding);
  grid->addWidget(field("Headers", headerEntry), 0, 0);
  grid->addWidget(field("Body", bodyEntry), 1, 0);
  grid->setRowStretch(0, 1);
  grid->setRowStretch(1, 1);
  QWidget* fields = vbox({hbox({methodEntry, {urlEntry, 1}}, kPadding), {areas, 1}}, kPadding);

  canvasText* status = modalStatus();
  QPushButton* cancel = newButton("Cancel", importance::medium, nullptr);
  QPushButton* send = newButton("Send", importance::high, nullptr);
  QWidget* win = newWindow(app.window(), title, QSize(640, 520), modalContent(fields, status, {cancel, send}));
  QObject::connect(cancel, &QPushButton::clicked, win, &QWidget::close);
  QObject::connect(send, &QPushButton::clicked, win, [=, onSend = std::move(onSend)] {
    auto req = buildRequest(utf8(methodEntry->text()), utf8(urlEntry->text()), utf8(headerEntry->toPlainText()),
                            utf8(bodyEntry->toPlainText()));
    if (!req) {
      setStatus(status, qs(req.error().text()), importance::danger);
      return;
    }
    setStatus(status, "");
    win->close();
    if (onSend) onSend(std::move(*req));
  });
  win->show();
  return win;
}

void App::doReplay() {
  const int64_t id = model_->Selected();
  FlowPtr f = id != 0 ? model_->Flow(id) : nullptr;
  if (!f) {
    say("select a flow to replay");
    return;
  }
  const QString url = f->Req.URL ? qs(f->Req.URL->string()) : QString();
  openReqModal(*this, qs(fmt::format("Pelwin \u2014 replay #{}", id)), qs(f->Req.Method), url,
               qs(headerText(replayHeaders(f->Req.Header))), qs(f->Req.Body), [this, id](engine::Request req) {
                 req.header.set(proxy::ActionHeader, proxy::ReplayActionValue(id));
                 runFlight("replay", std::move(req),
                           [id](int status, base::Duration d) { return replayedText(id, status, d); });
               });
}

void App::doCompose() {
  openReqModal(*this, qs("Pelwin \u2014 compose"), {}, {}, {}, {}, [this](engine::Request req) {
    req.header.set(proxy::ActionHeader, "compose");
    runFlight("compose", std::move(req), sentText);
  });
}

void App::runFlight(std::string kind, engine::Request req, std::function<std::string(int, base::Duration)> describe) {
  const auto start = std::chrono::steady_clock::now();
  std::thread([report = poster(), client = client_, kind = std::move(kind), req = std::move(req),
               describe = std::move(describe), start]() mutable {
    std::string msg;
    if (!client) {
      msg = kind + ": no client to send with";
    } else if (auto resp = client->send(std::move(req)); !resp) {
      msg = kind + ": " + resp.error().text();
    } else if (auto read = discard(*resp->body); !read) {
      msg = kind + ": " + read.error().text();
    } else {
      msg = describe(resp->statusCode, std::chrono::steady_clock::now() - start);
    }
    report([msg = std::move(msg)](App& app) mutable { app.say(std::move(msg)); });
  }).detach();
}

}  // namespace pelwin::ui
