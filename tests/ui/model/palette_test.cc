#include "ui/model/palette.h"

#include <gtest/gtest.h>

namespace pelwin::ui {
namespace palette_test {

struct VariantGuard {
  bool was = lightVariant();
  ThemeMode mode = CurrentThemeMode();
  ~VariantGuard() {
    setLightVariant(was);
    SetThemeMode(mode == ThemeMode::Light ? "light" : mode == ThemeMode::Dark ? "dark" : "system");
  }
};

TEST(Palette, BothVariantsHoldTheirColours) {
  struct Row {
    Color Palette::*field;
    const char* light;
    const char* dark;
  } rows[] = {
      {&Palette::bg, "#E9EDF2", "#090C10"},          {&Palette::panel, "#FFFFFF", "#11161D"},
      {&Palette::panel2, "#F3F6F9", "#161C25"},      {&Palette::panel3, "#E7ECF1", "#1D2530"},
      {&Palette::border, "#D4DAE2", "#242D39"},      {&Palette::borderStrong, "#C0C8D2", "#313C4A"},
      {&Palette::text, "#19212B", "#E4E9F0"},        {&Palette::dim, "#566373", "#93A1B3"},
      {&Palette::faint, "#8B95A3", "#5D6A7B"},       {&Palette::accent, "#0C93A3", "#2CCADB"},
      {&Palette::accentWeak, "#D2EEF1", "#0D363C"},  {&Palette::err, "#CF2F39", "#F0616A"},
      {&Palette::warn, "#B1710A", "#F0A92B"},        {&Palette::info, "#2D66E0", "#5E9BFF"},
      {&Palette::ok, "#1A8A4E", "#3FCF8E"},          {&Palette::ws, "#7A52C4", "#A885EF"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(hexString(kLightPalette.*r.field), r.light);
    EXPECT_EQ(hexString(kDarkPalette.*r.field), r.dark);
  }
}

TEST(Palette, ThemeModePinsOnlyExactNames) {
  VariantGuard g;
  struct {
    const char* name;
    bool onLightSystem, onDarkSystem;
  } cases[] = {
      {"light", true, true}, {"dark", false, false}, {"system", true, false},
      {"Dark", true, false}, {"auto", true, false},  {"", true, false},
  };
  for (const auto& c : cases) {
    SetThemeMode(c.name);
    EXPECT_EQ(pinned(true), c.onLightSystem) << c.name;
    EXPECT_EQ(pinned(false), c.onDarkSystem) << c.name;
  }
}

TEST(Palette, ColourRulesReadThePaletteInForce) {
  VariantGuard g;
  setLightVariant(true);
  EXPECT_EQ(&pal(), &kLightPalette);
  EXPECT_EQ(tint(kLightPalette.ok, 33), (Color{26, 138, 78, 33}));
  EXPECT_EQ(MethodColor("get"), kLightPalette.ok);
  EXPECT_EQ(MethodColor("ws"), kLightPalette.ws);
  EXPECT_EQ(MethodColor("PUT"), kLightPalette.info);
  EXPECT_EQ(MethodColor("post"), kLightPalette.warn);
  EXPECT_EQ(MethodColor("Delete"), kLightPalette.err);
  for (auto m : {"PATCH", "HEAD", "OPTIONS", "CONNECT", ""}) EXPECT_EQ(MethodColor(m), kLightPalette.dim) << m;
  struct {
    int code;
    Color Palette::*want;
  } statuses[] = {{0, &Palette::err},   {101, &Palette::err}, {199, &Palette::err}, {200, &Palette::ok},
                  {299, &Palette::ok},  {304, &Palette::info}, {399, &Palette::info}, {404, &Palette::warn},
                  {499, &Palette::warn}, {500, &Palette::err}, {599, &Palette::err}, {600, &Palette::err},
                  {-1, &Palette::err}};
  for (const auto& s : statuses) EXPECT_EQ(StatusColor(s.code), kLightPalette.*s.want) << s.code;
  EXPECT_EQ(SeverityColor(2), kLightPalette.err);
  EXPECT_EQ(SeverityColor(1), kLightPalette.warn);
  EXPECT_EQ(SeverityColor(0), kLightPalette.info);
  EXPECT_EQ(SeverityColor(5), kLightPalette.info);
  setLightVariant(false);
  EXPECT_EQ(&pal(), &kDarkPalette);
  EXPECT_EQ(MethodColor("GET"), kDarkPalette.ok);
}

// The toolkit's colour names answered for the variant the theme mode lets
// through, whatever variant was asked for.
TEST(Palette, ThemeAnswersNamedColoursAndSizes) {
  VariantGuard g;
  SetThemeMode("system");
  struct {
    const char* name;
    Color Palette::*field;
  } names[] = {
      {"background", &Palette::bg},         {"menuBackground", &Palette::panel},
      {"overlayBackground", &Palette::panel}, {"button", &Palette::panel2},
      {"inputBackground", &Palette::panel2}, {"headerBackground", &Palette::panel2},
      {"hover", &Palette::panel3},          {"pressed", &Palette::panel3},
      {"separator", &Palette::border},      {"inputBorder", &Palette::borderStrong},
      {"foreground", &Palette::text},       {"placeholder", &Palette::dim},
      {"disabled", &Palette::faint},        {"primary", &Palette::accent},
      {"focus", &Palette::accent},          {"selection", &Palette::accentWeak},
      {"error", &Palette::err},             {"warning", &Palette::warn},
      {"hyperlink", &Palette::info},        {"success", &Palette::ok},
  };
  for (const auto& n : names) {
    EXPECT_EQ(themeColor(n.name, true), kLightPalette.*n.field) << n.name;
    EXPECT_EQ(themeColor(n.name, false), kDarkPalette.*n.field) << n.name;
  }
  EXPECT_EQ(themeColor("foregroundOnPrimary", true), kLightPalette.panel);
  EXPECT_EQ(hexString(*themeColor("foregroundOnPrimary", false)), "#090C10");
  EXPECT_EQ(themeColor("shadow", true), (Color{20, 30, 45, 36}));
  EXPECT_EQ(themeColor("shadow", false), (Color{0, 0, 0, 102}));
  EXPECT_EQ(themeColor("scrollBar", true), std::nullopt);
  EXPECT_EQ(themeColor("Background", true), std::nullopt);  // names match exactly

  SetThemeMode("dark");
  EXPECT_EQ(hexString(*themeColor("background", true)), "#090C10");
  SetThemeMode("light");
  EXPECT_EQ(themeColor("foreground", false), kLightPalette.text);

  EXPECT_EQ(themeSize("inputRadius", 5), 7);
  EXPECT_EQ(themeSize("selectionRadius", 5), 0);
  EXPECT_EQ(themeSize("split", 5), 3);
  EXPECT_EQ(themeSize("padding", 5), 5);
  EXPECT_EQ(compactSize("innerPadding", 8), 6);
  EXPECT_EQ(compactSize("text", 14), 13);
  EXPECT_EQ(compactSize("padding", 4), 4);
}

}  // namespace
}  // namespace pelwin::ui
