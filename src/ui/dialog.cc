#include "ui/dialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/chrome.h"

namespace pelwin::ui {

namespace {

std::function<Color()> fixed(Color c) {
  return [c] { return c; };
}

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
  auto* bar = new QWidget;
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  row->addWidget(status, 1);
  for (QPushButton* b : buttons) row->addWidget(b);
  auto* line = new surface(nullptr, fixed(p.border));
  line->setFixedHeight(1);
  auto* footer = new QWidget;
  auto* fl = new QVBoxLayout(footer);
  fl->setContentsMargins(0, 0, 0, 0);
  fl->setSpacing(0);
  fl->addWidget(line);
  fl->addWidget(newSurface(bar, fixed(p.panel2)));

  auto* whole = new QWidget;
  auto* wl = new QVBoxLayout(whole);
  wl->setContentsMargins(0, 0, 0, 0);
  wl->setSpacing(0);
  wl->addWidget(padded(body, 12, 12, 14, 14), 1);
  wl->addWidget(footer);
  return newSurface(whole, fixed(p.panel));
}

QWidget* field(const QString& title, QWidget* w) {
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  l->addWidget(sectLabel(title));
  l->addWidget(w, 1);
  return box;
}

QLineEdit* monoEntry(const QString& text, const QString& placeholder) {
  auto* e = new QLineEdit;
  e->setFont(monoFont());
  e->setPlaceholderText(placeholder);
  if (!text.isEmpty()) e->setText(text);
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

}  // namespace pelwin::ui
