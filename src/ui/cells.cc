#include "ui/cells.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>

#include "ui/icons.h"
#include "ui/model/fit.h"

namespace pelwin::ui {

QWidget* fixedCell(QWidget* content, int w, int h, Qt::Alignment align) {
  auto* cell = new QWidget;
  cell->setFixedSize(w, h);
  auto* l = new QGridLayout(cell);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  l->addWidget(content, 0, 0, align);
  return cell;
}

canvasText* overlayHint(QWidget* pane, QWidget* body, const QString& text) {
  auto* hint = new canvasText(text, pal().dim, uiFont(textPointSize(), false), Qt::AlignCenter);
  hint->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* l = new QGridLayout(pane);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(body, 0, 0);
  l->addWidget(hint, 0, 0, Qt::AlignCenter);
  return hint;
}

void showHint(canvasText* hint, bool empty) {
  hint->setVisible(empty);
  hint->setColor(pal().dim);
}

// --- dotCell ---

dotCell::dotCell() : fill_(pal().info) {
  setFixedSize(22, kRowHeight);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void dotCell::setDot(Color fill) {
  if (shown_ && fill == fill_) return;
  shown_ = true;
  fill_ = fill;
  update();
}

void dotCell::hideDot() {
  if (!shown_) return;
  shown_ = false;
  update();
}

void dotCell::paintEvent(QPaintEvent*) {
  if (!shown_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(fill_));
  p.drawEllipse(QRectF((width() - 9) / 2.0, (height() - 9) / 2.0, 9, 9));
}

// --- tappable, tapRow, iconTap ---

namespace {

Color themed(const char* name, Color fallback) { return themeColor(name, lightVariant()).value_or(fallback); }

}  // namespace

void tappable::enterEvent(QEnterEvent*) {
  hovered_ = true;
  hoverChanged();
}

void tappable::leaveEvent(QEvent*) {
  hovered_ = false;
  hoverChanged();
}

void tappable::mousePressEvent(QMouseEvent* e) {
  pressed_ = e->button() == Qt::LeftButton;
  e->accept();
}

void tappable::mouseReleaseEvent(QMouseEvent* e) {
  const bool tap = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_ = false;
  if (tap) tapped();
}

tapRow::tapRow() : hover_(themed("hover", pal().panel3)) {
  setMinimumSize(152, kRowHeight);
}

void tapRow::restyle() {
  const Color c = themed("hover", pal().panel3);
  if (c == hover_) return;
  hover_ = c;
  if (hovered()) update();
}

void tapRow::paintEvent(QPaintEvent*) {
  if (!hovered()) return;
  QPainter p(this);
  p.fillRect(rect(), qcolor(hover_));
}

iconTap::iconTap(std::string res, std::function<void()> onTap) : res_(std::move(res)), onTap_(std::move(onTap)) {
  setFixedSize(16, 16);
  setCursor(Qt::PointingHandCursor);
  restyle();
}

void iconTap::restyle() {
  color_ = hovered() ? themed("foreground", pal().text) : themed("disabled", pal().faint);
  update();
}

void iconTap::setIcon(std::string res, QString tip) {
  res_ = std::move(res);
  if (tip != tip_) {
    tip_ = std::move(tip);
    setToolTip(tip_);
  }
  restyle();
}

void iconTap::tapped() {
  if (onTap_) onTap_();
}

void iconTap::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintIcon(p, res_, QRectF(0, 0, 16, 16), qcolor(color_));
}

iconTap* newIconTap(std::string res, std::function<void()> onTap) {
  return new iconTap(std::move(res), std::move(onTap));
}

}  // namespace pelwin::ui
