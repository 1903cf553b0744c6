#include "ui/model/palette.h"

#include <atomic>

#include <fmt/format.h>

#include "base/strings.h"

namespace pelwin::ui {

namespace {

constexpr Color rgb(uint32_t v) {
  return Color{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255};
}

std::atomic<int32_t> themeMode{0};
std::atomic<bool> light{false};

}  // namespace

const Palette kLightPalette{
    .bg = rgb(0xE9EDF2),
    .panel = rgb(0xFFFFFF),
    .panel2 = rgb(0xF3F6F9),
    .panel3 = rgb(0xE7ECF1),
    .border = rgb(0xD4DAE2),
    .borderStrong = rgb(0xC0C8D2),
    .text = rgb(0x19212B),
    .dim = rgb(0x566373),
    .faint = rgb(0x8B95A3),
    .accent = rgb(0x0C93A3),
    .accentWeak = rgb(0xD2EEF1),
    .err = rgb(0xCF2F39),
    .warn = rgb(0xB1710A),
    .info = rgb(0x2D66E0),
    .ok = rgb(0x1A8A4E),
    .ws = rgb(0x7A52C4),
};

const Palette kDarkPalette{
    .bg = rgb(0x090C10),
    .panel = rgb(0x11161D),
    .panel2 = rgb(0x161C25),
    .panel3 = rgb(0x1D2530),
    .border = rgb(0x242D39),
    .borderStrong = rgb(0x313C4A),
    .text = rgb(0xE4E9F0),
    .dim = rgb(0x93A1B3),
    .faint = rgb(0x5D6A7B),
    .accent = rgb(0x2CCADB),
    .accentWeak = rgb(0x0D363C),
    .err = rgb(0xF0616A),
    .warn = rgb(0xF0A92B),
    .info = rgb(0x5E9BFF),
    .ok = rgb(0x3FCF8E),
    .ws = rgb(0xA885EF),
};

void SetThemeMode(std::string_view name) {
  themeMode.store(name == "light" ? 1 : name == "dark" ? 2 : 0);
}

ThemeMode CurrentThemeMode() { return ThemeMode(themeMode.load()); }

bool pinned(bool systemLight) {
  switch (themeMode.load()) {
    case 1: return true;
    case 2: return false;
    default: return systemLight;
  }
}

void setLightVariant(bool l) { light.store(l); }
bool lightVariant() { return light.load(); }

const Palette& pal() { return paletteOf(light.load()); }

const Palette& paletteOf(bool l) { return l ? kLightPalette : kDarkPalette; }

Color foregroundOnPrimary(bool l) { return l ? kLightPalette.panel : kDarkPalette.bg; }

Color shadowColor(bool l) { return l ? Color{20, 30, 45, 36} : Color{0, 0, 0, 102}; }

Color tint(Color c, uint8_t alpha) { return Color{c.r, c.g, c.b, alpha}; }

Color MethodColor(std::string_view method) {
  const Palette& p = pal();
  std::string m = base::toUpper(method);
  if (m == "WS") return p.ws;
  if (m == "GET") return p.ok;
  if (m == "PUT") return p.info;
  if (m == "POST") return p.warn;
  if (m == "DELETE") return p.err;
  return p.dim;
}

Color StatusColor(int code) {
  const Palette& p = pal();
  if (code >= 200 && code <= 299) return p.ok;
  if (code >= 300 && code <= 399) return p.info;
  if (code >= 400 && code <= 499) return p.warn;
  return p.err;
}

Color SeverityColor(int severity) {
  const Palette& p = pal();
  if (severity == 2) return p.err;
  if (severity == 1) return p.warn;
  return p.info;
}

std::optional<Color> themeColor(std::string_view name, bool lightAsked) {
  const bool l = pinned(lightAsked);
  const Palette& p = paletteOf(l);
  struct Entry {
    std::string_view name;
    Color Palette::*field;
  };
  static constexpr Entry kNames[] = {
      {"background", &Palette::bg},
      {"menuBackground", &Palette::panel},
      {"overlayBackground", &Palette::panel},
      {"button", &Palette::panel2},
      {"inputBackground", &Palette::panel2},
      {"headerBackground", &Palette::panel2},
      {"hover", &Palette::panel3},
      {"pressed", &Palette::panel3},
      {"separator", &Palette::border},
      {"inputBorder", &Palette::borderStrong},
      {"foreground", &Palette::text},
      {"placeholder", &Palette::dim},
      {"disabled", &Palette::faint},
      {"primary", &Palette::accent},
      {"focus", &Palette::accent},
      {"selection", &Palette::accentWeak},
      {"error", &Palette::err},
      {"warning", &Palette::warn},
      {"hyperlink", &Palette::info},
      {"success", &Palette::ok},
  };
  for (const Entry& e : kNames) {
    if (e.name == name) return p.*e.field;
  }
  if (name == "foregroundOnPrimary") return foregroundOnPrimary(l);
  if (name == "shadow") return shadowColor(l);
  return std::nullopt;
}

float themeSize(std::string_view name, float base) {
  if (name == "inputRadius") return 7;
  if (name == "selectionRadius") return 0;
  if (name == "split") return 3;
  return base;
}

float compactSize(std::string_view name, float base) {
  if (name == "innerPadding") return 6;
  if (name == "text") return base - 1;
  return base;
}

std::string hexString(Color c) {
  if (c.a == 255) return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b);
  return fmt::format("#{:02X}{:02X}{:02X}{:02X}", c.r, c.g, c.b, c.a);
}

}  // namespace pelwin::ui
