// Small helpers of the window's own widgets: the program's UTF-8 texts as
// Qt strings, and rounded fills.
#pragma once

#include <QPainter>
#include <QString>
#include <QWidget>

#include <string_view>

#include "ui/chrome.h"

namespace pelwin::ui {

inline QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Fills the whole of `w` with `c`, its corners rounded by `radius`.
inline void fillRounded(QWidget* w, Color c, qreal radius) {
  QPainter p(w);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(c));
  p.drawRoundedRect(QRectF(w->rect()), radius, radius);
}

}  // namespace pelwin::ui
