// What the flow list remembers of the rows it painted, so that a refresh
// repaints only the rows that show something new, and a row painted as
// before is put down from a copy of its pixels. Under a busy capture every
// row moves at every frame, and the rows of a polled request look alike.
//
// Both remember a row by its whole look: what it shows, the palette in force
// and the font it is drawn in. A change of theme or font needs no clearing:
// nothing remembered in the old look matches a row in the new one.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QRegion>

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "ui/model/listrows.h"
#include "ui/model/palette.h"

namespace pelwin::ui {

// Everything a row's pixels follow besides its place and its state.
struct RowLook {
  rowItem item;
  const Palette* palette = nullptr;
  QFont font;

  bool operator==(const RowLook&) const = default;
};

// What each row showed when it was last painted whole on the screen, and
// where: a refresh that leaves a row looking the same in the same place
// need not paint it again.
class ShownRows {
 public:
  // Set for the length of a paint event of the view: what it paints, and
  // the part of the view that shows.
  void painting(const QRegion* region, const QRect& inSight = {});
  // Row `row` was painted at `rect` looking as `look`.
  void painted(int row, const QRect& rect, const RowLook& look);
  // Row `row` was painted showing nothing.
  void lost(int row) { rows_.erase(row); }
  void forget() { rows_.clear(); }
  // Rows out of the range no longer need remembering.
  void keepOnly(int first, int last);

  // Whether row `row` shows `look` at `rect` now.
  bool shows(int row, const QRect& rect, const RowLook& look) const;

 private:
  struct Entry {
    QRect rect;
    RowLook look;
  };

  const QRegion* region_ = nullptr;
  QRect inSight_;
  std::unordered_map<int, Entry> rows_;
};

// Copies of rows as painted. A row is copied the second time it is painted
// alike, so that a row seen once costs no copy; the copies kept are the
// most recently used, as many as the caller gives room for.
class RowImages {
 public:
  struct Key {
    RowLook look;
    int state = 0;  // the view's item state flags that change a row's pixels
    QSize size;
    qreal ratio = 1;
    Qt::LayoutDirection direction = Qt::LeftToRight;

    bool operator==(const Key&) const = default;
  };
  static size_t hashOf(const Key& k);

  // The copy of a row painted as `k`, or null.
  const QPixmap* find(const Key& k, size_t hash);
  // Whether a row that hashes so was painted before; notes it.
  bool again(size_t hash);
  // Keeps a copy, letting go of the least recently used beyond `room`.
  void keep(Key k, size_t hash, QPixmap image, size_t room);

  size_t size() const { return images_.size(); }

 private:
  struct Slot {
    Key k;
    QPixmap image;
    uint64_t used = 0;
  };
  std::unordered_map<size_t, Slot> images_;
  std::unordered_set<size_t> seen_;
  uint64_t clock_ = 0;
};

}  // namespace pelwin::ui
