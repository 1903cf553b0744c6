#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace pelwin::ui {

namespace {

// Every icon is drawn on a 16 × 16 grid: strokes, and the parts that are
// filled.
QPainterPath iconPath(std::string_view name, QPainterPath& fill) {
  QPainterPath p;
  if (name == "delete") {
    p.moveTo(2.5, 4);
    p.lineTo(13.5, 4);
    p.moveTo(6, 4);
    p.lineTo(6, 2);
    p.lineTo(10, 2);
    p.lineTo(10, 4);
    p.moveTo(4, 4);
    p.lineTo(4.8, 14);
    p.lineTo(11.2, 14);
    p.lineTo(12, 4);
    p.moveTo(6.7, 6.5);
    p.lineTo(6.9, 11.5);
    p.moveTo(9.3, 6.5);
    p.lineTo(9.1, 11.5);
  } else if (name == "mediaReplay") {
    // Most of a circle from the top round to the upper left, with the arrow
    // head at the top pointing back the way it came: round again.
    p.arcMoveTo(2.5, 2.5, 11, 11, 80);
    p.arcTo(2.5, 2.5, 11, 11, 80, -300);
    fill.moveTo(5.6, 2.55);
    fill.lineTo(9.6, 0.2);
    fill.lineTo(9.6, 4.9);
    fill.closeSubpath();
  } else if (name == "documentCreate") {
    p.moveTo(9.5, 1.5);
    p.lineTo(3.5, 1.5);
    p.lineTo(3.5, 14.5);
    p.lineTo(12.5, 14.5);
    p.lineTo(12.5, 4.5);
    p.closeSubpath();
    p.moveTo(9.5, 1.5);
    p.lineTo(9.5, 4.5);
    p.lineTo(12.5, 4.5);
    p.moveTo(8, 7);
    p.lineTo(8, 12);
    p.moveTo(5.5, 9.5);
    p.lineTo(10.5, 9.5);
  } else if (name == "mediaPause") {
    fill.addRoundedRect(3.5, 2.5, 3, 11, 1, 1);
    fill.addRoundedRect(9.5, 2.5, 3, 11, 1, 1);
  } else if (name == "computer") {
    p.addRoundedRect(1.5, 2, 13, 9, 1.5, 1.5);
    p.moveTo(8, 11);
    p.lineTo(8, 13.5);
    p.moveTo(4.5, 14);
    p.lineTo(11.5, 14);
  } else if (name == "download") {
    p.moveTo(8, 1.5);
    p.lineTo(8, 10);
    p.moveTo(4.5, 6.5);
    p.lineTo(8, 10);
    p.lineTo(11.5, 6.5);
    p.moveTo(2, 10.5);
    p.lineTo(2, 14);
    p.lineTo(14, 14);
    p.lineTo(14, 10.5);
  } else if (name == "visibility" || name == "visibilityOff") {
    // An eye: two arcs meeting at the corners, with the iris while open and
    // struck through without it when off (at 16 units both would blur).
    p.moveTo(1.5, 8);
    p.quadTo(8, 1, 14.5, 8);
    p.quadTo(8, 15, 1.5, 8);
    p.closeSubpath();
    if (name == "visibility") {
      p.addEllipse(QPointF(8, 8), 2, 2);
    } else {
      p.moveTo(2.5, 2.5);
      p.lineTo(13.5, 13.5);
    }
  }
  return p;
}

}  // namespace

void paintIcon(QPainter& p, std::string_view name, const QRectF& box, const QColor& c) {
  QPainterPath fill;
  QPainterPath stroke = iconPath(name, fill);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  p.scale(box.width() / 16, box.height() / 16);
  p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(stroke);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPath(fill);
  p.restore();
}

}  // namespace pelwin::ui
