// The chrome widgets and the tooltip layer: the chips' hover and active
// looks, their catching up after a palette change, and where and when a
// tooltip shows.
#include "ui/chrome.h"

#include <QEnterEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "testwin.h"
#include "ui/theme.h"
#include "ui/tooltips.h"

namespace pelwin::ui {
namespace {

void enter(QWidget* w) {
  QEnterEvent e(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
  QApplication::sendEvent(w, &e);
}

void leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(w, &e);
}

void pin(const char* mode) {
  SetThemeMode(mode);
  syncVariant();
  installTheme();
}

TEST(Chip, ActiveAndHoveredLooks) {
  pin("light");
  const Palette& p = pal();
  chipButton chip("delete", "Clear all flows", nullptr, nullptr);
  EXPECT_EQ(chip.fillColor(), p.panel2);
  EXPECT_EQ(chip.outlineColor(), p.borderStrong);
  EXPECT_EQ(chip.iconColorName(), "placeholder");
  enter(&chip);
  EXPECT_EQ(chip.fillColor(), p.panel3);
  EXPECT_EQ(chip.iconColorName(), "foreground");
  chip.setActive(true);
  EXPECT_EQ(chip.fillColor(), tint(p.ok, 60));
  EXPECT_EQ(chip.outlineColor(), tint(p.ok, 110));
  EXPECT_EQ(chip.iconColorName(), "success");
  leave(&chip);
  EXPECT_EQ(chip.fillColor(), tint(p.ok, 33));
  EXPECT_EQ(chip.outlineColor(), tint(p.ok, 110));
}

TEST(Chip, HoveredChipKeepsItsColoursUntilThePointerLeaves) {
  testing::Window w("light");
  chipButton* hovered = w.app->chips()[1];
  chipButton* other = w.app->chips()[2];
  enter(hovered);
  w.app->tips()->hide();
  pin("dark");
  w.app->refresh();
  EXPECT_EQ(other->styled(), &kDarkPalette);
  EXPECT_EQ(other->fillColor(), kDarkPalette.panel2);
  EXPECT_EQ(hovered->styled(), &kLightPalette);
  EXPECT_EQ(hovered->fillColor(), kLightPalette.panel3);
  leave(hovered);
  EXPECT_EQ(hovered->styled(), &kDarkPalette);
  EXPECT_EQ(hovered->fillColor(), kDarkPalette.panel2);
}

TEST(ProxyChip, ShowsTheAddressInMonospace) {
  pin("light");
  proxyChip chip("127.0.0.1:8080");
  EXPECT_EQ(chip.text().toStdString(), "\u25B6 127.0.0.1:8080");
  EXPECT_EQ(chip.textItem()->font().family(), monoFont().family());
  EXPECT_EQ(chip.textItem()->color(), pal().ok);
  EXPECT_EQ(chip.fillColor(), tint(pal().ok, 33));
}

// A layer of a given size with a chip at a given place on it.
struct Stage {
  QWidget root;
  tooltips tips{&root};
  chipButton* chip;
  explicit Stage(QSize size, QPoint chipAt, QString tip = "Clear all flows") {
    root.resize(size);
    chip = new chipButton("delete", tip, &tips, nullptr);
    chip->setParent(&root);
    chip->resize(chip->sizeHint());
    chip->move(chipAt);
    tips.layer()->setGeometry(root.rect());
  }
};

TEST(Tooltips, PlacedUnderTheChipAndKeptInsideTheLayer) {
  pin("light");
  {
    Stage s(QSize(400, 200), QPoint(100, 10));
    s.tips.show(s.chip, "Clear all flows");
    const QRect box = s.tips.boxGeometry();
    EXPECT_TRUE(s.tips.showing());
    EXPECT_EQ(s.tips.text(), "Clear all flows");
    EXPECT_NEAR(box.center().x(), s.chip->geometry().center().x(), 1);
    EXPECT_EQ(box.top(), s.chip->geometry().bottom() + 1 + 4);
  }
  {
    // At the right edge: pulled left to stay 4 units inside.
    Stage s(QSize(400, 200), QPoint(400 - 30, 10));
    s.tips.show(s.chip, "Route this computer through Pelwin");
    EXPECT_EQ(s.tips.boxGeometry().right() + 1, 400 - 4);
  }
  {
    // In a layer narrower than the tooltip: 4 units from the left.
    Stage s(QSize(60, 200), QPoint(20, 10));
    s.tips.show(s.chip, "Route this computer through Pelwin");
    EXPECT_EQ(s.tips.boxGeometry().left(), 4);
  }
  {
    // No room below: above the chip.
    Stage s(QSize(400, 60), QPoint(100, 30));
    s.tips.show(s.chip, "Clear all flows");
    EXPECT_EQ(s.tips.boxGeometry().bottom() + 1, 30 - 4);
  }
}

TEST(Tooltips, ShowOnlyAfterTheDelayAndNeverForAQuickPass) {
  pin("light");
  Stage s(QSize(400, 200), QPoint(100, 10));
  enter(s.chip);
  EXPECT_FALSE(s.tips.showing());
  QTest::qWait(tooltips::kDelayMs + 150);
  EXPECT_TRUE(s.tips.showing());
  leave(s.chip);
  EXPECT_FALSE(s.tips.showing());

  enter(s.chip);
  leave(s.chip);
  QTest::qWait(tooltips::kDelayMs + 150);
  EXPECT_FALSE(s.tips.showing());

  // No tooltip for an empty tip, nor without a manager.
  Stage quiet(QSize(400, 200), QPoint(100, 10), "");
  enter(quiet.chip);
  chipButton alone("delete", "Clear all flows", nullptr, nullptr);
  enter(&alone);
  QTest::qWait(tooltips::kDelayMs + 150);
  EXPECT_FALSE(quiet.tips.showing());
}

TEST(Tooltips, TapHidesTheTooltipBeforeTheAction) {
  pin("light");
  QWidget root;
  root.resize(400, 200);
  tooltips tips(&root);
  bool shownDuringAction = true;
  auto* chip = new chipButton("delete", "Clear all flows", &tips, [&] { shownDuringAction = tips.showing(); });
  chip->setParent(&root);
  tips.show(chip, "Clear all flows");
  ASSERT_TRUE(tips.showing());
  QTest::mouseClick(chip, Qt::LeftButton);
  EXPECT_FALSE(shownDuringAction);
}

}  // namespace
}  // namespace pelwin::ui
