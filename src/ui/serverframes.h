// A small part of a window animated without the toolkit's repaint. Each
// frame is drawn once by the toolkit, handed to the X server as a pixmap,
// and from then on shown by one copy on the server: no paint, no
// backing-store flush and no round trip per frame, which for a tiny
// animation cost far more than the pixels. Where the window is not on X11
// (another platform, the offscreen one of tests) nothing is kept and the
// caller repaints as usual.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <map>

class QWidget;

namespace pelwin::ui {

class serverFrames {
 public:
  explicit serverFrames(QWidget* owner);
  ~serverFrames();
  serverFrames(const serverFrames&) = delete;
  serverFrames& operator=(const serverFrames&) = delete;

  // Shows the owner's `rect` (its own coordinates) as the window draws it
  // now, as frame `key`: a known frame is copied on the server, an unknown
  // one is drawn first and kept. False when the server cannot show it and
  // the caller must repaint the rect itself.
  bool show(uint32_t key, const QRect& rect);
  // Forgets every frame: the look behind them changed.
  void clear();

 private:
  QWidget* owner_;
  // The frames' place in the top-level window and their size; a change of
  // either forgets them.
  QPoint at_;
  QSize size_;
  std::map<uint32_t, uint32_t> pixmaps_;
  uint32_t gc_ = 0;
  uint32_t drawable_ = 0;
  uint8_t depth_ = 0;
};

}  // namespace pelwin::ui
