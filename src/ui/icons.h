// The window's icons, drawn as strokes so that they take any colour and
// stay sharp at any scale.
#pragma once

#include <QColor>
#include <QRectF>

#include <string_view>

class QPainter;

namespace pelwin::ui {

// Draws the icon named `name` ("delete", "mediaReplay", "documentCreate",
// "mediaPause", "computer", "download", "visibility", "visibilityOff") into
// `box`; an unknown name draws nothing.
void paintIcon(QPainter& p, std::string_view name, const QRectF& box, const QColor& c);

}  // namespace pelwin::ui
