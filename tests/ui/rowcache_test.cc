// What the flow list remembers of its rows: a row counts as shown only as it
// was last painted whole on the screen, and in its whole look (what it shows,
// the palette, the font); the copies of rows are found only for the same
// look and state, and the least recently used go first.
#include "ui/rowcache.h"

#include <QFont>
#include <QPixmap>
#include <QRegion>

#include <gtest/gtest.h>

namespace pelwin::ui {
namespace rowcache_test {

RowLook look(std::string path, bool light = true, int points = 10) {
  RowLook l;
  l.item.method.text = "GET";
  l.item.path.text = std::move(path);
  l.palette = &paletteOf(light);
  l.font = QFont("DejaVu Sans", points);
  return l;
}

TEST(ShownRows, ARowShowsWhatWasLastPaintedWholeWhereItStands) {
  const QRect sight(0, 0, 400, 100);
  const QRect row0(0, 0, 400, 28), row3(0, 84, 400, 28);
  struct Case {
    const char* name;
    QRegion region;  // what the paint event painted
    bool shown;      // whether row 0 then counts as shown
  };
  const Case cases[] = {
      {"the whole row painted", QRegion(sight), true},
      {"half of the row painted", QRegion(0, 0, 200, 28), false},
      {"a paint beside the row", QRegion(0, 28, 400, 28), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShownRows shown;
    shown.painting(&c.region, sight);
    shown.painted(0, row0, look("/a"));
    shown.painting(nullptr);
    EXPECT_EQ(shown.shows(0, row0, look("/a")), c.shown);
  }

  ShownRows shown;
  const QRegion all(sight);
  shown.painting(&all, sight);
  shown.painted(0, row0, look("/a"));
  // The last row is cut by the bottom edge: what is in sight of it counts.
  shown.painted(3, row3, look("/d"));
  shown.painting(nullptr);
  EXPECT_TRUE(shown.shows(3, row3, look("/d")));
  EXPECT_FALSE(shown.shows(0, row0, look("/b"))) << "another text";
  EXPECT_FALSE(shown.shows(0, row3, look("/a"))) << "another place";
  EXPECT_FALSE(shown.shows(0, row0, look("/a", false))) << "another palette";
  EXPECT_FALSE(shown.shows(0, row0, look("/a", true, 12))) << "another font";
  EXPECT_FALSE(shown.shows(1, row0, look("/a"))) << "a row never painted";

  // A paint that leaves the row alone keeps what it showed; one that paints
  // it showing nothing, or in part, forgets it.
  const QRegion elsewhere(0, 56, 400, 28);
  shown.painting(&elsewhere, sight);
  shown.painted(0, row0, look("/z"));
  shown.painting(nullptr);
  EXPECT_TRUE(shown.shows(0, row0, look("/a")));
  shown.lost(0);
  EXPECT_FALSE(shown.shows(0, row0, look("/a")));

  shown.keepOnly(0, 2);
  EXPECT_FALSE(shown.shows(3, row3, look("/d"))) << "rows out of the range are let go";
}

TEST(RowImages, ACopyIsFoundForItsWholeLookAndTheLeastRecentlyUsedGoesFirst) {
  auto key = [](std::string path, int state = 0, bool light = true, int points = 10) {
    return RowImages::Key{look(std::move(path), light, points), state, QSize(400, 28), 1, Qt::LeftToRight};
  };
  RowImages images;
  const RowImages::Key a = key("/a");
  const size_t ha = RowImages::hashOf(a);
  EXPECT_FALSE(images.again(ha)) << "the first painting is only noted";
  EXPECT_TRUE(images.again(ha));
  images.keep(a, ha, QPixmap(400, 28), 2);
  ASSERT_NE(images.find(a, ha), nullptr);

  for (const RowImages::Key& other : {key("/b"), key("/a", 1), key("/a", 0, false), key("/a", 0, true, 12)}) {
    EXPECT_EQ(images.find(other, RowImages::hashOf(other)), nullptr);
    // Even under the same hash only the same key is found.
    EXPECT_EQ(images.find(other, ha), nullptr);
  }

  const RowImages::Key b = key("/b"), c = key("/c");
  images.keep(b, RowImages::hashOf(b), QPixmap(400, 28), 2);
  ASSERT_NE(images.find(a, ha), nullptr);  // a is now used more recently than b
  images.keep(c, RowImages::hashOf(c), QPixmap(400, 28), 2);
  EXPECT_EQ(images.size(), 2u);
  EXPECT_NE(images.find(a, ha), nullptr);
  EXPECT_EQ(images.find(b, RowImages::hashOf(b)), nullptr);
  EXPECT_NE(images.find(c, RowImages::hashOf(c)), nullptr);
}

}  // namespace
}  // namespace pelwin::ui
