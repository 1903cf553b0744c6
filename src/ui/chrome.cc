#include "ui/chrome.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QEasingCurve>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "ui/icons.h"
#include "ui/tooltips.h"

namespace pelwin::ui {

QColor qcolor(Color c) { return QColor(c.r, c.g, c.b, c.a); }

double textPointSize() {
  double p = QApplication::font().pointSizeF();
  return p > 0 ? p : 10;
}

double captionPointSize() { return textPointSize() - 1; }

double chipTextSize() { return textPointSize() - 1; }

double scaledPoints(double size) { return size / 14 * textPointSize(); }

QFont uiFont(double points, bool mono, bool bold) {
  QFont f = mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

QFont monoFont() { return uiFont(textPointSize(), true); }

namespace {

// The chrome's pills and chips: a rounded rectangle with a hairline edge,
// the edge drawn inside the widget's bounds.
void paintPill(QPainter& p, const QRectF& r, qreal radius, Color fill, Color outline) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(qcolor(outline), 1));
  p.setBrush(qcolor(fill));
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

constexpr Color kTransparent{0, 0, 0, 0};

}  // namespace

QWidget* padded(QWidget* w, int top, int bottom, int left, int right) {
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(left, top, right, bottom);
  l->setSpacing(0);
  l->addWidget(w);
  return box;
}

namespace {

QWidget* boxOf(QBoxLayout::Direction dir, const std::vector<cell>& cells, int spacing) {
  auto* box = new QWidget;
  auto* l = new QBoxLayout(dir, box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  for (const cell& c : cells) {
    if (c.w) l->addWidget(c.w, c.stretch, c.align);
  }
  return box;
}

}  // namespace

QWidget* hbox(const std::vector<cell>& cells, int spacing) { return boxOf(QBoxLayout::LeftToRight, cells, spacing); }

QWidget* vbox(const std::vector<cell>& cells, int spacing) { return boxOf(QBoxLayout::TopToBottom, cells, spacing); }

// --- canvasText ---

canvasText::canvasText(QString text, Color color, QFont font, Qt::Alignment align, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), color_(color), align_(align) {
  setFont(font);
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void canvasText::setText(const QString& text) {
  if (text == text_) return;
  // A text whose size stays (a count that changes a digit) asks for no new
  // layout: under a busy capture the status texts change at every frame,
  // and each layout pass went up to the main window and repainted all of it.
  // The least size follows the size, or does not depend on the text.
  const QSize was = sizeHint();
  text_ = text;
  if (sizeHint() != was) updateGeometry();
  update();
}

void canvasText::setColor(Color c) {
  if (c == color_) return;
  color_ = c;
  update();
}

void canvasText::setTextFont(const QFont& f) {
  setFont(f);
  updateGeometry();
  update();
}

void canvasText::setElide(bool on) {
  elide_ = on;
  setSizePolicy(on ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Fixed);
  updateGeometry();
}

QSize canvasText::sizeHint() const {
  QFontMetrics fm(font());
  const QStringList lines = text_.split('\n');
  int w = 0;
  for (const QString& l : lines) w = std::max(w, fm.horizontalAdvance(l));
  return {w + 1, fm.height() * static_cast<int>(lines.size())};
}

QSize canvasText::minimumSizeHint() const {
  if (!elide_) return sizeHint();
  return {0, QFontMetrics(font()).height()};
}

void canvasText::paintEvent(QPaintEvent*) {
  if (text_.isEmpty()) return;
  QPainter p(this);
  p.setPen(qcolor(color_));
  QString shown = text_;
  if (elide_) shown = QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width());
  p.drawText(rect(), static_cast<int>(align_), shown);
}

canvasText* smallText(const QString& text, Color color, bool mono) {
  return new canvasText(text, color, uiFont(captionPointSize(), mono));
}

QFont cellFont() { return uiFont(captionPointSize(), true); }

canvasText* cellText(Qt::Alignment align) {
  return new canvasText("", pal().dim, cellFont(), align | Qt::AlignVCenter);
}

void paintDotCell(QPainter& p, const QRectF& cell, const dotMarker& m) {
  if (!m.shown) return;
  constexpr qreal kSize = 9;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (m.hollow) {
    // The stroke stays inside the 9 × 9 box.
    constexpr qreal kStroke = 1.5;
    p.setPen(QPen(qcolor(m.color), kStroke));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(cell.center(), (kSize - kStroke) / 2, (kSize - kStroke) / 2);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(m.color));
    p.drawEllipse(cell.center(), kSize / 2, kSize / 2);
  }
  p.restore();
}

// --- headCell ---

headCell::headCell(const QString& label, Qt::Alignment align, std::function<void()> onTap)
    : canvasText(label, pal().faint, uiFont(captionPointSize(), false, true), align | Qt::AlignVCenter),
      label_(label),
      onTap_(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
}

void headCell::Tapped() {
  if (onTap_) onTap_();
}

void headCell::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) Tapped();
}

headCell* newHeadCell(const QString& label, Qt::Alignment align, std::function<void()> onTap) {
  return new headCell(label, align, std::move(onTap));
}

// --- surface ---

surface::surface(QWidget* content, std::function<Color()> fill)
    : content_(content), fill_(std::move(fill)), color_(fill_()) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  if (content_) l->addWidget(content_);
}

void surface::restyle() {
  Color c = fill_();
  if (c == color_) return;
  color_ = c;
  update();
}

void surface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), qcolor(color_));
}

surface* newSurface(QWidget* content, std::function<Color()> fill) { return new surface(content, std::move(fill)); }

std::function<Color()> palFill(Color Palette::*field) {
  return [field] { return pal().*field; };
}

surface* newRule(Color Palette::*field) {
  surface* r = newSurface(nullptr, palFill(field));
  r->setFixedHeight(1);
  r->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return r;
}

// --- chipButton ---

chipButton::chipButton(std::string icon, QString tip, tooltips* tips, std::function<void()> onTap)
    : icon_(std::move(icon)), tip_(std::move(tip)), tips_(tips), onTap_(std::move(onTap)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  restyle();
}

QSize chipButton::sizeHint() const { return {16 + 7 + 7, 16 + 5 + 5}; }

void chipButton::restyle() {
  const Palette& p = pal();
  styled_ = &p;
  fill_ = p.panel2;
  outline_ = p.borderStrong;
  iconName_ = "placeholder";
  if (hovered_) {
    fill_ = p.panel3;
    iconName_ = "foreground";
  }
  if (active_) {
    fill_ = tint(p.ok, hovered_ ? 60 : 33);
    outline_ = tint(p.ok, 110);
    iconName_ = "success";
  }
  iconColor_ = themeColor(iconName_, lightVariant()).value_or(p.dim);
  update();
}

void chipButton::setActive(bool on) {
  if (on == active_) return;
  active_ = on;
  restyle();
}

void chipButton::tap() {
  if (tips_) tips_->hide();
  if (onTap_) onTap_();
}

void chipButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintPill(p, rect(), 7, fill_, outline_);
  const QRectF box((width() - 16) / 2.0, (height() - 16) / 2.0, 16, 16);
  paintIcon(p, icon_, box, qcolor(iconColor_));
}

void chipButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  restyle();
  if (tips_) tips_->schedule(this, tip_);
}

void chipButton::leaveEvent(QEvent*) {
  hovered_ = false;
  restyle();
  if (tips_) tips_->hide();
}

void chipButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap();
}

chipButton* newChipButton(std::string icon, QString tip, tooltips* tips, std::function<void()> onTap) {
  return new chipButton(std::move(icon), std::move(tip), tips, std::move(onTap));
}

// --- captureToggle ---

captureToggle::captureToggle(bool on, std::function<void(bool)> onChange)
    : on_(on), onChange_(std::move(onChange)), pulse_(new QTimer(this)), frames_(this) {
  setFont(uiFont(chipTextSize(), false));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::ArrowCursor);
  labelColor_ = fill_ = outline_ = dot_ = kTransparent;
  // The pulse is slow and the dot small: a frame every kPulseFrameMs is as
  // smooth as the eye can tell, and each frame repaints the dot alone, so
  // a window that only waits for traffic costs next to nothing.
  pulse_->setInterval(kPulseFrameMs);
  QObject::connect(pulse_, &QTimer::timeout, this, [this] { pulseTick(); });
  restyle();
}

void captureToggle::pulseTick() {
  // 0.9 s each way, eased in and out, for as long as it runs.
  static const QEasingCurve ease(QEasingCurve::InOutQuad);
  // On the frame grid, so that every cycle shows the same few frames.
  const qint64 t = (pulseClock_.elapsed() + kPulseFrameMs / 2) / kPulseFrameMs * kPulseFrameMs % (2 * kPulseMs);
  const double progress = double(t < kPulseMs ? t : 2 * kPulseMs - t) / kPulseMs;
  const int alpha = static_cast<int>(255 - 165 * ease.valueForProgress(progress));
  const Color c = tint(pal().err, static_cast<uint8_t>(std::clamp(alpha, 0, 255)));
  if (c == dot_) return;
  dot_ = c;
  // A repaint of the dot alone still costs the whole way through the
  // toolkit to the display (the window's backing store, a round trip to
  // the server, a second wake-up of the loop), many times the dot's own
  // pixels; where the server can keep the frames, a frame is one copy.
  if (framesPal_ != &pal()) {
    frames_.clear();
    framesPal_ = &pal();
  }
  if (!frames_.show(c.a, dotRect())) update(dotRect());
}

QPointF captureToggle::dotCentre() const { return {10 + 4, height() / 2.0}; }

QRect captureToggle::dotRect() const {
  // The antialiased edge reaches a little past the circle.
  const QPointF c = dotCentre();
  return QRectF(c.x() - 4, c.y() - 4, 8, 8).toAlignedRect().adjusted(-1, -1, 1, 1);
}

bool captureToggle::pulsing() const { return pulse_->isActive(); }

Color captureToggle::wantColor() const { return on_ ? pal().err : pal().dim; }

void captureToggle::restyle() {
  const Palette& p = pal();
  pulse_->stop();
  frames_.clear();
  if (on_) {
    label_ = "Capturing";
    labelColor_ = p.err;
    fill_ = tint(p.err, 33);
    outline_ = tint(p.err, 110);
    dot_ = p.err;
    pulseClock_.start();
    pulse_->start();
  } else {
    label_ = "Paused";
    labelColor_ = p.dim;
    fill_ = p.panel2;
    outline_ = p.borderStrong;
    dot_ = p.faint;
  }
  updateGeometry();
  update();
}

void captureToggle::tap() {
  on_ = !on_;
  if (onChange_) onChange_(on_);
}

QSize captureToggle::sizeHint() const {
  QFontMetrics fm(font());
  return {10 + 8 + 6 + fm.horizontalAdvance(label_) + 10, 5 + std::max(8, fm.height()) + 5};
}

void captureToggle::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  paintPill(p, rect(), 7, fill_, outline_);
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(dot_));
  p.drawEllipse(dotCentre(), 4, 4);
  // A tick of the pulse repaints the dot alone: the label, which would be
  // laid out again only to be clipped away, is left as it is.
  const QRectF text(10 + 8 + 6, 0, width() - 24, height());
  if (!e->region().intersects(text.toAlignedRect())) return;
  p.setPen(qcolor(labelColor_));
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, label_);
}

void captureToggle::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap();
}

captureToggle* newCaptureToggle(bool on, std::function<void(bool)> onChange) {
  return new captureToggle(on, std::move(onChange));
}

// --- proxyChip ---

proxyChip::proxyChip(const QString& address)
    : text_(smallText(QString::fromUtf8("\u25B6 ") + address, kTransparent, true)) {
  text_->setAlignment(Qt::AlignCenter);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(9, 5, 9, 5);
  l->addWidget(text_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  restyle();
}

void proxyChip::restyle() {
  const Palette& p = pal();
  text_->setColor(p.ok);
  const Color fill = tint(p.ok, 33), outline = tint(p.ok, 77);
  // Every refresh restyles the chrome: a chip that looks the same is not
  // painted again, nor is the toolbar beneath it.
  if (fill == fill_ && outline == outline_) return;
  fill_ = fill;
  outline_ = outline;
  update();
}

void proxyChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintPill(p, rect(), 7, fill_, outline_);
}

proxyChip* newProxyChip(const QString& address) { return new proxyChip(address); }

// --- tabStrip ---

tabStrip::tabStrip(QTabWidget* tabs) : tabs_(tabs), band_(pal().panel2) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(tabs_);
}

void tabStrip::restyle() {
  Color c = pal().panel2;
  if (c == band_) return;
  band_ = c;
  update();
}

void tabStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QTabBar* bar = tabs_->tabBar();
  const int h = bar->isVisible() ? bar->mapTo(this, QPoint(0, bar->height())).y() : 0;
  p.fillRect(QRect(0, 0, width(), h), qcolor(band_));
}

tabStrip* newTabStrip(QTabWidget* tabs) { return new tabStrip(tabs); }

QWidget* sectLabel(const QString& text) {
  auto* t = new canvasText(text.toUpper(), pal().faint, uiFont(captionPointSize(), false, true));
  return padded(t, 4, 4, 0, 0);
}

}  // namespace pelwin::ui
