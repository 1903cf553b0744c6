#include "ui/cells.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>

#include "ui/icons.h"
#include "ui/model/fit.h"

namespace pelwin::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

canvasText* cellText(Qt::Alignment align) {
  canvasText* t = smallText("", pal().dim, true);
  t->setAlignment(align | Qt::AlignVCenter);
  return t;
}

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

// --- resourceCell ---

resourceCell::resourceCell(fitFn fit, double pointSize)
    : fit_(std::move(fit)), hostColor_(pal().faint), pathColor_(pal().text) {
  setFont(uiFont(pointSize, true));
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void resourceCell::set(std::string host, std::string path) {
  h_ = std::move(host);
  p_ = std::move(path);
  hostColor_ = pal().faint;
  pathColor_ = pal().text;
  update();
}

void resourceCell::setHostColor(Color c) {
  hostColor_ = c;
  update();
}

void resourceCell::setPathColor(Color c) {
  pathColor_ = c;
  update();
}

std::pair<std::string, std::string> resourceCell::shown() const {
  if (width() <= 0) return {h_, p_};
  return fit_(h_, p_, monoRunes(QFontMetricsF(font()).horizontalAdvance('0'), width()));
}

QSize resourceCell::sizeHint() const { return minimumSizeHint(); }

// Squeezable to nothing: the fit function makes the texts match.
QSize resourceCell::minimumSizeHint() const { return {0, static_cast<int>(QFontMetricsF(font()).height())}; }

void resourceCell::paintEvent(QPaintEvent*) {
  auto [h, p] = shown();
  QPainter painter(this);
  const QFontMetricsF fm(font());
  const QString hs = qs(h);
  const qreal hw = fm.horizontalAdvance(hs);
  const qreal y = (height() - fm.height()) / 2;
  painter.setPen(qcolor(hostColor_));
  painter.drawText(QRectF(0, y, hw, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, hs);
  painter.setPen(qcolor(pathColor_));
  painter.drawText(QRectF(hw, y, std::max<qreal>(width() - hw, 0), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   qs(p));
}

resourceCell* newResourceCell(resourceCell::fitFn fit, double pointSize) {
  return new resourceCell(std::move(fit), pointSize);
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
