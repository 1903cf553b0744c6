// The program's palette on Qt's ready-made widgets: one application palette
// and one style sheet, both built from the palette in force and built again
// whenever the variant changes. The program's own widgets read pal() when
// they paint or restyle.
//
// The window's start-up: SetThemeMode(settings), syncVariant(),
// installTheme(), then build the widgets; watchSystemTheme() with the
// window's refresh once the widgets exist. After the settings change the
// theme: SetThemeMode, syncVariant, installTheme, refresh.
#pragma once

#include <QPalette>
#include <QString>

#include <functional>

#include "ui/model/palette.h"

class QWidget;

namespace pelwin::ui {

// Qt's colour roles answered from a palette of ours.
QPalette qtPalette(const Palette& p, bool light);
// The application style sheet for a palette, with `basePointSize` the
// application font's size (the compact entry's text is one point less).
QString styleSheet(const Palette& p, bool light, double basePointSize);

// Whether the system prefers light, read from the platform's own palette
// (its window colour), whatever palette the application has installed.
bool systemPrefersLight();

// Stores the variant in force: the theme mode's, else the system's. True
// when it changed. Installs nothing.
bool syncVariant();

// Installs the palette and style sheet of the variant in force on the
// application (and the palette-driven base style, once).
void installTheme();

// After every change of the system's theme or palette, queues one job on
// the GUI thread that syncs the variant, installs the theme again and calls
// `onChange` (the window's full refresh). Changes that arrive together give
// one job. Call once, on the GUI thread, after installTheme.
void watchSystemTheme(std::function<void()> onChange);

// The smaller form of the toolbar's filter entry: an inner padding of 6 and
// text one point smaller than the rest. Applies to the widget and, when it
// is a container, to the entries inside it.
void compactTheme(QWidget* w);

}  // namespace pelwin::ui
