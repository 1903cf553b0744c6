// The cells the list rows are built from: the severity marker cell, the
// fixed cell, the empty-state overlay and the rows and icons that can be
// tapped; the row text is chrome.h's, the host and path cell
// resourcecell.h's.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <utility>

#include "ui/chrome.h"
#include "ui/resourcecell.h"
#include "ui/model/palette.h"

namespace pelwin::ui {

// The cells of a row are this far apart.
inline constexpr int kCellSpacing = 4;

// A fixed `w` × `h` cell holding `content` in its middle.
QWidget* fixedCell(QWidget* content, int w, int h, Qt::Alignment align = Qt::AlignCenter);

// A pane's empty-state text: `body` fills `pane`, and the text, of low
// importance and letting the pointer through, lies centred over it.
canvasText* overlayHint(QWidget* pane, QWidget* body, const QString& text);
// Shows the hint when there is nothing to list, in the palette in force.
void showHint(canvasText* hint, bool empty);

// The severity marker of a row: a 9 × 9 dot in the middle of a 22 × 28
// cell, filled or hidden.
class dotCell : public QWidget {
 public:
  dotCell();
  void setDot(Color fill);
  void hideDot();
  bool dotShown() const { return shown_; }
  Color dotColor() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool shown_ = false;
  Color fill_;
};

// A widget that can be tapped: a press and release of the left button
// inside it runs tapped(); the pointer coming and going runs hoverChanged().
class tappable : public boxWidget {
 public:
  bool hovered() const { return hovered_; }
  virtual void tapped() = 0;

 protected:
  virtual void hoverChanged() {}
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  bool hovered_ = false, pressed_ = false;
};

// A list row that can be tapped. While the pointer is over it, it lies on
// the hover colour of the last restyle.
class tapRow : public tappable {
 public:
  tapRow();
  void restyle() override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void hoverChanged() override { update(); }

 private:
  Color hover_;
};

// An icon that can be tapped, drawn in "foreground" while the pointer is
// over it and in "disabled" otherwise, with the pointing-hand cursor and
// its hint as the tooltip.
class iconTap : public tappable {
 public:
  iconTap(std::string res, std::function<void()> onTap);
  void restyle() override;
  // Both at once, then a restyle.
  void setIcon(std::string res, QString tip);
  const std::string& res() const { return res_; }
  QString tip() const { return tip_; }
  Color iconColor() const { return color_; }
  // Runs the action, as a click does.
  void tapped() override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void hoverChanged() override { restyle(); }

 private:
  std::string res_;
  QString tip_;
  std::function<void()> onTap_;
  Color color_;
};
iconTap* newIconTap(std::string res, std::function<void()> onTap);

}  // namespace pelwin::ui
