// Read-only texts that can be selected and copied: a block of monospace
// text that lays out only the lines on screen, and a wrapped paragraph.
//
// The block exists because labels and text documents lay out all of their
// text: the raw dump of a 10 MiB binary body is some 50 MB of hex in
// 650 000 lines, which would freeze the window for seconds each time such a
// flow is shown. The block keeps an index of its line starts, each paint
// lays out only the lines it draws, and a hex dump in its text is written
// out only where it is read: on screen, or when it is copied.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/model/palette.h"
#include "ui/model/views.h"

namespace pelwin::ui {

// What a monoView shows: one text of its own, or the parts of a raw dump,
// whose hex-dumped bodies are written out only where they are read.
class textDoc {
 public:
  explicit textDoc(std::string text);
  // `keep` holds the bytes that the parts' bodies view.
  textDoc(std::vector<rawPart> parts, std::shared_ptr<const void> keep);

  size_t size() const { return size_; }
  // Appends the bytes [b, e) to `out`.
  void read(std::string& out, size_t b, size_t e) const;
  // The bytes [b, e): a view of them when they lie in one piece that is
  // not a dump, else written into `scratch`.
  std::string_view view(size_t b, size_t e, std::string& scratch) const;
  std::string str() const;
  // Where each line begins, and the characters of the longest line.
  void index(std::vector<uint32_t>& starts, int& maxColumns) const;

 private:
  struct piece {
    size_t at = 0, size = 0;  // in the whole text
    std::string own;
    std::string_view bytes;   // when not its own
    bool hex = false;         // written as the hex dump of `bytes`
    std::string_view data() const { return bytes.empty() ? std::string_view(own) : bytes; }
  };
  // The piece that holds byte `off` (the last one for the end).
  size_t pieceAt(size_t off) const;
  void push(piece p);

  std::vector<piece> pieces_;
  std::shared_ptr<const void> keep_;
  size_t size_ = 0;
};

// A monospace block, not wrapped.
class monoView : public QAbstractScrollArea {
 public:
  enum Mode {
    // Fills the area it is given and scrolls its text itself.
    Scrolling,
    // Asks for the room of its whole text and never scrolls; for blocks
    // inside a scrolling page.
    Whole,
  };

  monoView(textDoc doc, Mode mode);

  // The whole text, written out.
  std::string text() const { return doc_.str(); }
  int lineCount() const { return static_cast<int>(starts_.size()); }
  // The text of line `i` (0-based), without its line feed.
  std::string line(int i) const;

  // The selection's bytes; empty when nothing is selected.
  std::string selectedText() const;
  void selectAll();
  // Selects the bytes [begin, end) of the text.
  void select(size_t begin, size_t end);
  // The selection to the clipboard; nothing without a selection.
  void copy() const;

  // The first line in view, and how many lines the last paint laid out.
  int firstVisibleLine() const;
  int linesDrawn() const { return drawn_; }
  // Scrolls so that line `i` is the first in view (Scrolling mode).
  void scrollToLine(int i);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // A place in the text: a line and a byte offset within it.
  struct place {
    int line = 0;
    int byte = 0;
    auto operator<=>(const place&) const = default;
  };
  // The part of a line that a paint or a hit test lays out: the whole line
  // when it is short, else a window of columns around what is in view.
  struct slice {
    size_t begin = 0, end = 0;  // bytes of the text
    qreal x = 0;                // where the slice's first character is drawn
  };

  void measure();
  void syncScrollBars();
  size_t offsetOf(place p) const { return starts_[static_cast<size_t>(p.line)] + static_cast<size_t>(p.byte); }
  size_t lineEnd(int i) const;
  slice sliceOf(int i, qreal x0, qreal x1) const;
  place placeAt(QPoint viewportPos) const;
  int topLine() const;
  qreal topY() const;
  void dragTo(QPoint viewportPos);

  textDoc doc_;
  Mode mode_;
  std::vector<uint32_t> starts_;  // the byte where each line begins
  mutable std::string scratch_;   // a line being drawn or measured
  int maxColumns_ = 0;            // of the longest line, in characters
  qreal measuredWidth_ = 0;       // the widest line painted so far, in pixels
  int lineH_ = 1, ascent_ = 0;
  qreal zeroW_ = 1, tabW_ = 8;
  place anchor_, cursor_;
  bool dragging_ = false;
  QPoint dragPos_;
  QBasicTimer autoScroll_;
  int drawn_ = 0;
};

// A paragraph wrapped to the width it gets, as high as its lines; with
// `selectable`, it can be selected with the mouse and copied.
class wrapText : public QWidget {
 public:
  enum Wrap {
    // Breaks between any two characters: header values, long tokens.
    Anywhere,
    // Breaks between words, and inside a word only when it is wider than
    // the line.
    Words,
  };

  wrapText(QString text, QFont font, Color color, Wrap wrap, bool selectable);

  QString text() const { return text_; }
  QString selectedText() const;
  void selectAll();
  void copy() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  // The text laid out at `width`, kept until the width changes.
  const QTextLayout& layoutAt(int width) const;
  int indexAt(QPoint pos) const;

  QString text_;
  Color color_;
  QTextOption::WrapMode wrap_;
  bool selectable_;
  mutable std::unique_ptr<QTextLayout> layout_;
  mutable int layoutWidth_ = -1;
  mutable int layoutHeight_ = 0;
  int anchor_ = 0, cursor_ = 0;
  bool dragging_ = false;
};

}  // namespace pelwin::ui
