// The chrome widgets and the tooltip layer: the chips' hover and active
// looks, their catching up after a palette change, and where and when a
// tooltip shows.
#include "ui/chrome.h"

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QPaintEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "testwin.h"
#include "ui/theme.h"
#include "ui/tooltips.h"

namespace pelwin::ui {
namespace chrome_test {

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

// The region of every paint a widget gets, and the dot's colour then.
struct paintLog : QObject {
  captureToggle* t;
  std::vector<QRegion> regions;
  std::vector<Color> dots;
  explicit paintLog(captureToggle* t) : t(t) { t->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      regions.push_back(static_cast<QPaintEvent*>(e)->region());
      dots.push_back(t->dotColor());
    }
    return false;
  }
};

// While capturing, the pulse repaints the dot alone, at most 30 times a
// second, fading from full alpha; paused, nothing repaints at all.
TEST(CaptureToggle, PulseRepaintsOnlyTheDotAtAModestRate) {
  pin("light");
  QWidget top;
  captureToggle* t = newCaptureToggle(true, nullptr);
  auto* l = new QVBoxLayout(&top);
  l->addWidget(t);
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  // The pulse from its start, once the restyle's own repaint is done.
  t->restyle();
  QCoreApplication::processEvents();
  ASSERT_TRUE(t->pulsing());

  paintLog log(t);
  QElapsedTimer clock;
  clock.start();
  // More than half a fade, however few frames a busy machine lets through.
  auto lowest = [&] {
    uint8_t a = 255;
    for (const Color& c : log.dots) a = std::min(a, c.a);
    return a;
  };
  QTest::qWait(500);
  (void)QTest::qWaitFor([&] { return log.regions.size() >= 4 && lowest() < 200; }, 5000);
  const qint64 ms = clock.elapsed();
  ASSERT_GE(log.regions.size(), 4u);
  EXPECT_LE(log.regions.size(), static_cast<size_t>(ms * 30 / 1000 + 1)) << "in " << ms << " ms";
  const QRect dot = t->dotRect();
  EXPECT_LE(dot.width() * dot.height(), 12 * 12);
  uint8_t lo = 255, hi = 0;
  for (size_t i = 0; i < log.regions.size(); ++i) {
    EXPECT_TRUE(QRegion(dot).contains(log.regions[i].boundingRect())) << i;
    const Color c = log.dots[i];
    EXPECT_EQ(tint(pal().err, c.a), c);
    lo = std::min(lo, c.a);
    hi = std::max(hi, c.a);
  }
  EXPECT_LT(lo, 200);
  EXPECT_GT(hi, 235);

  const size_t painted = log.regions.size();
  t->setOn(false);
  t->restyle();
  EXPECT_FALSE(t->pulsing());
  EXPECT_EQ(t->dotColor(), pal().faint);
  // The restyle's own repaint, however late a busy machine delivers it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.regions.size() > painted; }, 5000));
  log.regions.clear();
  QTest::qWait(150);
  EXPECT_TRUE(log.regions.empty());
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
