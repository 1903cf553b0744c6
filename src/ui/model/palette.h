// The window's sixteen named colours in a light and a dark variant, and the
// small colour rules every widget shares. No toolkit type appears here, so
// the rules are tested without a display.
#pragma once

#include <cstdint>
#include <optional>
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
const Palette& paletteOf(bool light);
// Text on the accent colour, and the drop shadow; not palette fields, but
// fixed per variant.
Color foregroundOnPrimary(bool light);
Color shadowColor(bool light);

Color tint(Color c, uint8_t alpha);
Color MethodColor(std::string_view method);
Color StatusColor(int code);
Color SeverityColor(int severity);

// The toolkit's named colours ("background", "button", "foregroundOnPrimary",
// "shadow"...) as the program's theme answers them, for the variant asked
// after the theme mode has had its say; none for a name the theme leaves to
// the toolkit's defaults, which then serve the same pinned variant.
std::optional<Color> themeColor(std::string_view name, bool lightAsked);
// The toolkit's named sizes as the program's theme answers them: square
// selections, rounder inputs, a thin split divider; `base` for every other
// name.
float themeSize(std::string_view name, float base);
// The sizes around the toolbar's filter entry: a tighter inner padding and
// text one unit smaller than `base`, the surrounding theme's value.
float compactSize(std::string_view name, float base);

// "#RRGGBB" for opaque colours, "#RRGGBBAA" otherwise; for style sheets and test messages.
std::string hexString(Color c);

}  // namespace pelwin::ui
