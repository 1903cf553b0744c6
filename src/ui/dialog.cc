#include "ui/dialog.h"

#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/chrome.h"

namespace pelwin::ui {

namespace {

std::function<Color()> fixed(Color c) {
  return [c] { return c; };
}

class closeWatch : public QObject {
 public:
  closeWatch(QWidget* win, std::function<void()> f) : QObject(win), f_(std::move(f)) { win->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Close && o == parent()) f_();
    return false;
  }

 private:
  std::function<void()> f_;
};

// An entry at least as wide as its placeholder needs: squeezed, Qt cuts
// the placeholder short, and with it the hint of what to type.
class placeholderEntry : public QLineEdit {
 public:
  QSize minimumSizeHint() const override {
    QSize s = QLineEdit::minimumSizeHint();
    if (placeholderText().isEmpty()) return s;
    // The room the entry draws its text in, as QLineEdit works it out: the
    // text margins and two units on either side inside the frame.
    constexpr int kInner = 2;
    const QMargins tm = textMargins(), cm = contentsMargins();
    const int text = fontMetrics().horizontalAdvance(placeholderText()) + 2 * kInner + tm.left() + tm.right() +
                     cm.left() + cm.right();
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    const QSize need = style()->sizeFromContents(QStyle::CT_LineEdit, &opt, QSize(text, s.height()), this);
    return {std::max(s.width(), need.width()), s.height()};
  }
};

}  // namespace

canvasText* modalStatus() {
  auto* s = new canvasText("", pal().text, uiFont(textPointSize(), false));
  s->setElide(true);
  return s;
}

void setStatus(canvasText* status, const QString& text, importance imp) {
  status->setColor(imp == importance::danger ? pal().err : pal().text);
  status->setText(text);
}

QWidget* modalContent(QWidget* body, canvasText* status, const std::vector<QPushButton*>& buttons) {
  const Palette& p = pal();
  std::vector<cell> row{{status, 1}};
  for (QPushButton* b : buttons) row.emplace_back(b);
  auto* line = new surface(nullptr, fixed(p.border));
  line->setFixedHeight(1);
  QWidget* footer = vbox({line, newSurface(padded(hbox(row, 8), 8, 8, 12, 12), fixed(p.panel2))});
  QWidget* whole = vbox({{padded(body, 12, 12, 14, 14), 1}, footer});
  return newSurface(whole, fixed(p.panel));
}

QWidget* field(const QString& title, QWidget* w) { return vbox({sectLabel(title), {w, 1}}); }

QLineEdit* monoEntry(const QString& text, const QString& placeholder) {
  auto* e = new placeholderEntry;
  e->setFont(monoFont());
  e->setPlaceholderText(placeholder);
  if (!text.isEmpty()) e->setText(text);
  return e;
}

QPlainTextEdit* monoArea(const QString& text, const QString& placeholder) {
  auto* e = new QPlainTextEdit;
  e->setFont(monoFont());
  e->setPlaceholderText(placeholder);
  if (!text.isEmpty()) e->setPlainText(text);
  return e;
}

QPushButton* newButton(const QString& text, importance imp, std::function<void()> onTap) {
  auto* b = new QPushButton(text);
  b->setAutoDefault(false);
  if (imp == importance::high) b->setDefault(true);
  if (imp == importance::low) b->setFlat(true);
  b->setProperty("importance", imp == importance::low ? "low" : imp == importance::danger ? "danger" : "");
  if (onTap) QObject::connect(b, &QPushButton::clicked, b, [f = std::move(onTap)] { f(); });
  return b;
}

QWidget* newWindow(QWidget* owner, const QString& title, QSize size, QWidget* content) {
  auto* w = new QWidget(owner, Qt::Window);
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowTitle(title);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(content);
  w->resize(size);
  return w;
}

void onClose(QWidget* win, std::function<void()> f) { new closeWatch(win, std::move(f)); }

void askBeforeLosingFlows(QWidget* owner, const QString& title, const QString& text, std::function<void()> onYes) {
  auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setDefaultButton(QMessageBox::No);
  box->setEscapeButton(QMessageBox::No);
  // A focused button takes Return for itself unless told not to.
  if (auto* yes = qobject_cast<QPushButton*>(box->button(QMessageBox::Yes))) yes->setAutoDefault(false);
  QObject::connect(box, &QMessageBox::finished, box, [onYes = std::move(onYes)](int result) {
    if (result == QMessageBox::Yes) onYes();
  });
  box->open();
}

}  // namespace pelwin::ui
