// The window's sixteen named colours in a light and a dark variant, and the
// small colour rules every widget shares. No toolkit type appears here, so
// the rules are tested without a display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelwin::ui {

// 8-bit channels, not premultiplied.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

struct Palette {
  Color bg, panel, panel2, panel3, border, borderStrong, text, dim, faint, accent, accentWeak, err,
      warn, info, ok, ws;
};

extern const Palette kLightPalette;
extern const Palette kDarkPalette;

// 0 follows the system preference, 1 pins light, 2 pins dark.
enum class ThemeMode : int32_t { System = 0, Light = 1, Dark = 2 };

// Exactly "light" and "dark" pin; any other text follows the system.
void SetThemeMode(std::string_view name);
ThemeMode CurrentThemeMode();

// The variant the theme mode allows, given the one the system reports.
bool pinned(bool systemLight);

// Whether the light palette is in force; written on the GUI thread only.
void setLightVariant(bool light);
bool lightVariant();

// The palette in force now. Callers read it when they colour something.
const Palette& pal();

Color tint(Color c, uint8_t alpha);
Color MethodColor(std::string_view method);
Color StatusColor(int code);
Color SeverityColor(int severity);

// "#RRGGBB" for opaque colours, "#RRGGBBAA" otherwise; for style sheets and test messages.
std::string hexString(Color c);

}  // namespace pelwin::ui
