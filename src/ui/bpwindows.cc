// The breakpoint windows: the window of the oldest paused message, where
// its header is edited and the message continued, and the manager, where
// breakpoints are added, switched on and off and removed.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "base/strings.h"
#include "ui/app.h"
#include "ui/chrome.h"
#include "ui/dialog.h"
#include "ui/model/bptexts.h"
#include "ui/model/compose.h"

namespace pelwin::ui {

namespace {


std::string trimmed(const QLineEdit* e) { return std::string(base::trimSpace(e->text().toUtf8().toStdString())); }

// A row's text: monospace in the placeholder colour.
canvasText* dimMono(const QString& text) {
  auto* t = new canvasText(text, pal().dim, monoFont());
  t->setElide(true);
  return t;
}

}  // namespace

void App::enqueueHit(const std::shared_ptr<bp::Hit>& hit) {
  pendingHits_.push(hit);
  if (!hitWin_) openHitWindow();
}

void App::openHitWindow() {
  std::shared_ptr<bp::Hit> hit = pendingHits_.front();
  if (!hit) return;

  auto* info = new canvasText(qs(hitInfoText(*hit)), pal().text, monoFont());
  info->setElide(true);
  QPlainTextEdit* headers = monoArea(qs(headerText(hit->Header)), "edit headers, one per line");
  QWidget* body = vbox({info, {field("Headers", headers), 1}}, kPadding);

  canvasText* status = modalStatus();
  QPushButton* cont = newButton("Continue", importance::high, nullptr);
  QWidget* win = newWindow(win_, qs(hitTitle(*hit)), QSize(640, 420), modalContent(body, status, {cont}));
  hitWin_ = win;

  QObject::connect(cont, &QPushButton::clicked, win, [this, hit, headers, status, win] {
    auto parsed = parseHeaderText(headers->toPlainText().toUtf8().toStdString());
    if (!parsed) {
      setStatus(status, qs(parsed.error().text()), importance::danger);
      return;
    }
    if (pendingHit* p = pendingHits_.frontEntry(); p && p->h == hit) {
      p->done = true;
      pendingHits_.pop();
    }
    hit->Continue(std::move(*parsed));
    win->close();
  });
  // Whichever way the window goes, its message never stays paused.
  onClose(win, [this, hit] {
    hitWin_ = nullptr;
    if (pendingHit* p = pendingHits_.frontEntry(); p && p->h == hit && !p->done) {
      p->done = true;
      hit->Continue(std::nullopt);
      pendingHits_.pop();
    }
    if (!pendingHits_.empty()) openHitWindow();
  });
  win->show();
}

void App::openBpManager() {
  if (!reg_) return;
  std::shared_ptr<bp::Registry> reg = reg_;
  const Palette& p = pal();

  auto* kind = new QComboBox;
  kind->addItem(qs(bp::kRequest));
  kind->addItem(qs(bp::kResponse));
  kind->setCurrentIndex(0);
  QLineEdit* host = monoEntry({}, "host (any)");
  QLineEdit* path = monoEntry({}, "/path prefix (any)");
  QLineEdit* method = monoEntry({}, "method (any)");
  auto* entries = new QWidget;
  auto* grid = new QGridLayout(entries);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(kPadding);
  int col = 0;
  for (QLineEdit* e : {host, path, method}) {
    grid->addWidget(e, 0, col);
    grid->setColumnStretch(col++, 1);
  }
  QPushButton* add = newButton("Add", importance::high, nullptr);
  QWidget* top = hbox({kind, {entries, 1}, add}, kPadding);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->viewport()->setAutoFillBackground(false);
  auto* empty = new canvasText("No breakpoints. Add one above; empty fields match anything.", p.dim,
                               uiFont(textPointSize(), false), Qt::AlignCenter);
  empty->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layers = new QWidget;
  auto* stack = new QGridLayout(layers);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->addWidget(scroll, 0, 0);
  stack->addWidget(empty, 0, 0, Qt::AlignCenter);

  QWidget* whole = padded(vbox({top, {field("Breakpoints", layers), 1}}, 10), 12, 12, 14, 14);
  QWidget* win = newWindow(win_, qs("Pelwin \u2014 breakpoints"), QSize(640, 420),
                           newSurface(whole, [c = p.panel] { return c; }));

  // The rows as the registry has them now; the old box goes once the
  // handler that asked for new rows has returned.
  auto rebuild = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> again = rebuild;
  *rebuild = [reg, scroll, empty, again] {
    auto* rows = new QWidget;
    auto* l = new QVBoxLayout(rows);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    const std::vector<bp::Breakpoint> list = reg->List();
    for (const bp::Breakpoint& b : list) {
      auto* on = new QCheckBox;
      on->setChecked(b.Enabled);
      QObject::connect(on, &QCheckBox::toggled, on, [reg, id = b.ID](bool checked) { reg->SetEnabled(id, checked); });
      QPushButton* remove = newButton("Remove", importance::low, [reg, id = b.ID, again] {
        reg->Remove(id);
        if (auto f = again.lock()) (*f)();
      });
      l->addWidget(hbox({on, {dimMono(qs(bpRowText(b))), 1}, remove}, kPadding));
    }
    l->addStretch(1);
    if (QWidget* old = scroll->takeWidget()) old->deleteLater();
    scroll->setWidget(rows);
    // The rows lie on the window's panel, as the rest of it does.
    rows->setAutoFillBackground(false);
    empty->setVisible(list.empty());
  };
  QObject::connect(add, &QPushButton::clicked, win, [reg, kind, host, path, method, rebuild] {
    reg->Add(kind->currentText().toStdString(), trimmed(host), trimmed(path), trimmed(method));
    for (QLineEdit* e : {host, path, method}) e->clear();
    (*rebuild)();
  });
  (*rebuild)();
  win->show();
}

}  // namespace pelwin::ui
