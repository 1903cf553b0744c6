#include "ui/virtuallist.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace pelwin::ui {

virtualList::virtualList(int rowHeight, int minRowWidth, callbacks cb)
    : rowHeight_(rowHeight), minRowWidth_(minRowWidth), cb_(std::move(cb)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The pane's own background shows through.
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(rowHeight_);
}

QSize virtualList::minimumSizeHint() const {
  return {minRowWidth_ + verticalScrollBar()->sizeHint().width(), rowHeight_};
}

QSize virtualList::sizeHint() const { return {minRowWidth_ + verticalScrollBar()->sizeHint().width(), rowHeight_ * 8}; }

void virtualList::refresh() {
  length_ = cb_.length ? std::max(cb_.length(), 0) : 0;
  updateRange();
  place();
}

void virtualList::updateRange() {
  const int view = viewport()->height();
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(std::max(view, rowHeight_));
  // Changing the range may move the value, which places the rows itself;
  // the caller places them again in any case.
  bar->setRange(0, std::max(length_ * rowHeight_ - view, 0));
}

void virtualList::place() {
  const int offset = verticalScrollBar()->value();
  const int view = viewport()->height();
  const int width = std::max(viewport()->width(), minRowWidth_);
  first_ = std::min(offset / rowHeight_, length_);
  const int shift = offset - first_ * rowHeight_;
  shown_ = std::min((view + shift + rowHeight_ - 1) / rowHeight_, length_ - first_);
  if (view <= 0) shown_ = 0;
  while (static_cast<int>(pool_.size()) < shown_) {
    QWidget* w = cb_.create ? cb_.create() : new QWidget;
    w->setParent(viewport());
    pool_.push_back(w);
  }
  for (int k = 0; k < static_cast<int>(pool_.size()); ++k) {
    QWidget* w = pool_[static_cast<size_t>(k)];
    if (k >= shown_) {
      w->hide();
      continue;
    }
    w->setGeometry(0, k * rowHeight_ - shift, width, rowHeight_);
    if (cb_.update) cb_.update(first_ + k, w);
    w->show();
  }
}

std::vector<QWidget*> virtualList::shownRows() const { return {pool_.begin(), pool_.begin() + shown_}; }

void virtualList::scrollToRow(int index) { verticalScrollBar()->setValue(index * rowHeight_); }

void virtualList::scrollContentsBy(int, int) { place(); }

bool virtualList::viewportEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::Paint:
      // The rows are children of the viewport and paint themselves.
      return true;
    case QEvent::Resize:
      // Also when the scroll bar comes or goes, which the list's own
      // resize does not tell.
      updateRange();
      place();
      return false;
    default:
      return QAbstractScrollArea::viewportEvent(e);
  }
}

}  // namespace pelwin::ui
