// A scrolling list of fixed-height rows that keeps widgets only for the
// rows in view: it asks for the number of rows, makes a row widget when it
// has too few for the rows in view, and refills the widgets it has with
// whichever rows are in view after every scroll, resize and refresh. The
// list holds no data of its own.
#pragma once

#include <QAbstractScrollArea>

#include <functional>
#include <vector>

namespace pelwin::ui {

class virtualList : public QAbstractScrollArea {
 public:
  struct callbacks {
    std::function<int()> length;
    std::function<QWidget*()> create;
    // Fills `row` with row `index`; index may be past the rows when they
    // shrank since the last length asked.
    std::function<void(int index, QWidget* row)> update;
  };
  virtualList(int rowHeight, int minRowWidth, callbacks cb);

  // Asks for the length again and refills every row in view.
  void refresh();
  // The widgets that show rows now, top first, and the row the first one
  // shows.
  std::vector<QWidget*> shownRows() const;
  int firstShown() const { return first_; }
  // Every row widget made so far.
  int made() const { return static_cast<int>(pool_.size()); }
  // Scrolls so that row `index` is the top row, as far as the rows allow.
  void scrollToRow(int index);

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* e) override;

 private:
  void updateRange();
  void place();

  int rowHeight_, minRowWidth_;
  callbacks cb_;
  int length_ = 0;
  int first_ = 0, shown_ = 0;
  std::vector<QWidget*> pool_;
};

}  // namespace pelwin::ui
