// The pictures built into the program: the application icon, ":/pelwin.png"
// (512 × 512 with alpha, drawn by scripts/gen-icon).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace pelwin::ui {

inline constexpr const char* kIconResource = ":/pelwin.png";

QIcon appIcon();
QPixmap appPicture();

}  // namespace pelwin::ui
