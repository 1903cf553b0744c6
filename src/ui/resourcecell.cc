#include "ui/resourcecell.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "ui/draw.h"
#include "ui/model/fit.h"

namespace pelwin::ui {

resourceCell::resourceCell(fitFunc fit, double pointSize)
    : fit_(std::move(fit)), hostColor_(pal().faint), pathColor_(pal().text) {
  setFont(uiFont(pointSize, true));
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void resourceCell::set(std::string host, std::string path) {
  host_ = std::move(host);
  path_ = std::move(path);
  restyle();
  refit();
  updateGeometry();
}

void resourceCell::restyle() {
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

void resourceCell::refit() {
  std::string h = host_, p = path_;
  if (width() > 0) {
    const qreal zero = QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0'));
    std::tie(h, p) = fit_(host_, path_, monoRunes(zero, width()));
  }
  shownHost_ = qs(h);
  shownPath_ = qs(p);
  update();
}

QSize resourceCell::sizeHint() const {
  const QFontMetricsF fm(font());
  // No screen is wider than its first thousand characters; measuring all of
  // a URL with a megabyte of query would hold up every refresh.
  constexpr qsizetype kMeasured = 1024;
  return {static_cast<int>(std::ceil(fm.horizontalAdvance((qs(host_) + qs(path_)).left(kMeasured)))),
          minimumSizeHint().height()};
}

QSize resourceCell::minimumSizeHint() const {
  return {0, static_cast<int>(std::ceil(QFontMetricsF(font()).height()))};
}

void resourceCell::resizeEvent(QResizeEvent*) { refit(); }

void resourceCell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QFontMetricsF fm(font());
  const qreal th = fm.height();
  const qreal y = (height() - th) / 2;
  const qreal hw = fm.horizontalAdvance(shownHost_);
  p.setPen(qcolor(hostColor_));
  p.drawText(QRectF(0, y, hw + 1, th), Qt::AlignLeft | Qt::AlignVCenter, shownHost_);
  p.setPen(qcolor(pathColor_));
  p.drawText(QRectF(hw, y, std::max<qreal>(width() - hw, 0), th), Qt::AlignLeft | Qt::AlignVCenter, shownPath_);
}

resourceCell* newResourceCell(fitFunc fit, double pointSize) { return new resourceCell(std::move(fit), pointSize); }

}  // namespace pelwin::ui
