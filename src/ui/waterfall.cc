#include "ui/waterfall.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

#include "ui/draw.h"

namespace pelwin::ui {
namespace {

constexpr qreal kBarRadius = 5;
constexpr int kSwatch = 9;

class swatch : public QWidget {
 public:
  explicit swatch(Color c) : c_(c) { setFixedSize(kSwatch, kSwatch); }

 protected:
  void paintEvent(QPaintEvent*) override { fillRounded(this, c_, 2); }

 private:
  Color c_;
};

class sideways : public QScrollArea {
 public:
  explicit sideways(QWidget* content) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turned it on
  }

  QSize sizeHint() const override { return {widget()->sizeHint().width(), rowHeight(barNeeded())}; }
  QSize minimumSizeHint() const override { return {0, rowHeight(barNeeded())}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QScrollArea::resizeEvent(e);
    // The scroll bar comes and goes with the width, and with it the height
    // the row needs.
    if (barNeeded() != barShown_) {
      barShown_ = barNeeded();
      updateGeometry();
    }
  }

 private:
  bool barNeeded() const { return width() > 0 && widget()->sizeHint().width() > width(); }
  int rowHeight(bool bar) const {
    return widget()->sizeHint().height() + (bar ? horizontalScrollBar()->sizeHint().height() : 0);
  }

  bool barShown_ = false;
};

}  // namespace

waterfallBar::waterfallBar(std::vector<wfSeg> segs) : segs_(std::move(segs)) {
  for (const wfSeg& s : segs_) layout_.fracs.push_back(s.frac);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize waterfallBar::sizeHint() const { return {200, static_cast<int>(barLayout::kMinHeight)}; }

QSize waterfallBar::minimumSizeHint() const {
  return {static_cast<int>(barLayout::kMinWidth), static_cast<int>(barLayout::kMinHeight)};
}

std::vector<QRect> waterfallBar::segmentRects() const {
  // Edges rounded to whole pixels, so that neighbours meet without a seam.
  std::vector<QRect> out;
  for (const barSpan& s : layout_.Layout(static_cast<float>(width()))) {
    const int x0 = static_cast<int>(std::lround(s.x)), x1 = static_cast<int>(std::lround(s.x + s.width));
    out.emplace_back(x0, 0, x1 - x0, height());
  }
  return out;
}

void waterfallBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The bar's outline rounds the first segment's left corners and the last
  // one's right corners (all four of a single segment).
  QPainterPath outline;
  outline.addRoundedRect(QRectF(rect()), kBarRadius, kBarRadius);
  const std::vector<QRect> rects = segmentRects();
  for (size_t i = 0; i < rects.size(); ++i) {
    QPainterPath seg;
    seg.addRect(QRectF(rects[i]));
    p.fillPath(seg.intersected(outline), qcolor(segs_[i].color));
  }
}

waterfallBar* newWaterfallBar(std::vector<wfSeg> segs) { return new waterfallBar(std::move(segs)); }

QWidget* sidewaysScroll(QWidget* content) { return new sideways(content); }

QWidget* timingSection(const std::vector<wfSeg>& segs) {
  auto* legend = new QWidget;
  auto* row = new QHBoxLayout(legend);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  for (const wfSeg& s : segs) {
    auto* item = new QHBoxLayout;
    item->setSpacing(5);
    item->addWidget(new swatch(s.color), 0, Qt::AlignVCenter);
    item->addWidget(smallText(qs(wfLegend(s)), pal().dim, true));
    row->addLayout(item);
  }
  row->addStretch(1);

  auto* section = new QWidget;
  auto* v = new QVBoxLayout(section);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  v->addWidget(sectLabel("Timing"));
  v->addWidget(newWaterfallBar(segs));
  v->addWidget(padded(sidewaysScroll(legend), 4, 4, 0, 0));
  return section;
}

}  // namespace pelwin::ui
