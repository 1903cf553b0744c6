// The Timing section of the inspector: a bar of one coloured segment per
// phase in proportion to its share of the exchange, and a legend naming
// each phase with its duration. Its colours are those of the segments,
// taken when they were computed; the inspector builds the section anew
// when the palette changes.
#pragma once

#include <QWidget>

#include <vector>

#include "ui/chrome.h"
#include "ui/model/waterfall.h"

namespace pelwin::ui {

class waterfallBar : public boxWidget {
 public:
  explicit waterfallBar(std::vector<wfSeg> segs);

  const std::vector<wfSeg>& segments() const { return segs_; }
  // Where each segment is drawn at the current width, in whole pixels.
  std::vector<QRect> segmentRects() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  std::vector<wfSeg> segs_;
  barLayout layout_;
};

waterfallBar* newWaterfallBar(std::vector<wfSeg> segs);

// The section for a non-empty list of segments: the label, the bar and the
// legend, which scrolls sideways rather than widening the pane.
QWidget* timingSection(const std::vector<wfSeg>& segs);

// A row of widgets that scrolls sideways when it is wider than its place
// and takes only the height of its content (and of the scroll bar, while
// one is shown).
QWidget* sidewaysScroll(QWidget* content);

}  // namespace pelwin::ui
