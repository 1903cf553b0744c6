// Rounded fills for the window's own widgets.
#pragma once

#include <QPainter>
#include <QString>
#include <QWidget>

#include <string_view>

#include "ui/chrome.h"

namespace pelwin::ui {

// Fills the whole of `w` with `c`, its corners rounded by `radius`.
inline void fillRounded(QWidget* w, Color c, qreal radius) {
  QPainter p(w);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(c));
  p.drawRoundedRect(QRectF(w->rect()), radius, radius);
}

}  // namespace pelwin::ui
