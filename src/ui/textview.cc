#include "ui/textview.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "ui/chrome.h"
#include "ui/draw.h"
#include "ui/model/palette.h"

namespace pelwin::ui {
namespace {

// Room between the text and the edges, as a label leaves it.
constexpr int kMargin = 4;
// Lines up to this many bytes are laid out whole; longer ones (a minified
// document of megabytes on one line) only in the columns around the view.
constexpr size_t kWholeLine = 4096;
constexpr int kAutoScrollMs = 40;

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The characters of a line: its bytes less UTF-8 continuation bytes.
int columnsOf(const char* b, const char* e) {
  size_t n = 0;
  for (const char* p = b; p < e; ++p) n += !isContinuation(static_cast<unsigned char>(*p));
  return static_cast<int>(std::min<size_t>(n, std::numeric_limits<int>::max()));
}

// UTF-8 to UTF-16 with the byte where each UTF-16 unit begins, and the
// length at the end, so that a place in the laid-out text leads back to a
// byte of the text. A byte that begins no valid sequence becomes U+FFFD on
// its own.
QString decode(std::string_view s, std::vector<int>& byteOf) {
  QString out;
  out.reserve(static_cast<qsizetype>(s.size()));
  byteOf.clear();
  byteOf.reserve(s.size() + 1);
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = u[i];
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else {
      size_t want = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      if (want != 0 && i + want <= n) {
        char32_t v = c & (want == 2 ? 0x1F : want == 3 ? 0x0F : 0x07);
        bool ok = true;
        for (size_t k = 1; k < want; ++k) {
          if (!isContinuation(u[i + k])) {
            ok = false;
            break;
          }
          v = (v << 6) | (u[i + k] & 0x3F);
        }
        const char32_t least = want == 2 ? 0x80 : want == 3 ? 0x800 : 0x10000;
        if (ok && v >= least && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
          cp = v;
          len = want;
        }
      }
    }
    if (cp >= 0x10000) {
      byteOf.push_back(static_cast<int>(i));
      byteOf.push_back(static_cast<int>(i));
      out.append(QChar(QChar::highSurrogate(cp)));
      out.append(QChar(QChar::lowSurrogate(cp)));
    } else {
      byteOf.push_back(static_cast<int>(i));
      out.append(QChar(static_cast<char16_t>(cp)));
    }
    i += len;
  }
  byteOf.push_back(static_cast<int>(n));
  return out;
}

// The byte `want` characters into `s` from byte `from`, or its end.
size_t byteAtColumn(std::string_view s, size_t from, int64_t want) {
  int64_t col = 0;
  for (size_t i = from; i < s.size(); ++i) {
    if (!isContinuation(static_cast<unsigned char>(s[i]))) {
      if (col == want) return i;
      ++col;
    }
  }
  return s.size();
}

bool isWordByte(unsigned char c) { return c >= 0x80 || std::isalnum(c) || c == '_'; }


// The menu of a selectable text: Copy while something is selected, and
// Select All.
void selectionMenu(QWidget* owner, QPoint global, bool selected, std::function<void()> copy,
                   std::function<void()> all) {
  auto* menu = new QMenu(owner);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction("Copy", std::move(copy))->setEnabled(selected);
  menu->addAction("Select All", std::move(all));
  menu->popup(global);
}

// What the mouse selected, where the platform keeps a selection of its own.
void offerSelection(const QString& s) {
  QClipboard* cb = QGuiApplication::clipboard();
  if (cb->supportsSelection() && !s.isEmpty()) cb->setText(s, QClipboard::Selection);
}

// Copy and Select All, the keys of every selectable text; false for others.
bool selectionKey(QKeyEvent* e, const std::function<void()>& copy, const std::function<void()>& all) {
  if (e->matches(QKeySequence::Copy)) copy();
  else if (e->matches(QKeySequence::SelectAll)) all();
  else return false;
  e->accept();
  return true;
}

QTextOption lineOption(QTextOption::WrapMode wrap, qreal tabStop) {
  QTextOption opt;
  opt.setWrapMode(wrap);
  opt.setTabStopDistance(tabStop);
  return opt;
}

}  // namespace

// --- textDoc ---

textDoc::textDoc(std::string text) { push({.own = std::move(text)}); }

textDoc::textDoc(std::vector<rawPart> parts, std::shared_ptr<const void> keep) : keep_(std::move(keep)) {
  for (rawPart& p : parts) {
    if (p.body.empty()) push({.own = std::move(p.text)});
    else push({.bytes = p.body, .hex = p.hex});
  }
}

void textDoc::push(piece p) {
  p.at = size_;
  if (!p.hex) {
    p.size = p.data().size();
  } else {
    p.size = hexRowsSize(p.bytes, 0, hexRows(p.bytes));
  }
  // Offsets are 32-bit: a dump of two captured bodies and their headers
  // stays far below 4 GiB; anything past that is left out.
  if (size_ + p.size > std::numeric_limits<uint32_t>::max()) return;
  size_ += p.size;
  pieces_.push_back(std::move(p));
}

size_t textDoc::pieceAt(size_t off) const {
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), off, [](size_t o, const piece& p) { return o < p.at; });
  return it == pieces_.begin() ? 0 : static_cast<size_t>(it - pieces_.begin()) - 1;
}

void textDoc::read(std::string& out, size_t b, size_t e) const {
  e = std::min(e, size_);
  for (size_t i = pieceAt(b); b < e && i < pieces_.size(); ++i) {
    const piece& p = pieces_[i];
    const size_t pb = b - p.at, pe = std::min(e, p.at + p.size) - p.at;
    if (!p.hex) {
      out.append(p.data().substr(pb, pe - pb));
    } else {
      // Every row but the last has the length of the first.
      const size_t rows = hexRows(p.bytes), full = hexRowSize(p.bytes, 0);
      const size_t r0 = std::min(pb / full, rows - 1), r1 = std::min((pe + full - 1) / full, rows);
      std::string dump;
      appendHexRows(dump, p.bytes, r0, r1);
      out.append(std::string_view(dump).substr(pb - r0 * full, pe - pb));
    }
    b = p.at + pe;
  }
}

std::string_view textDoc::view(size_t b, size_t e, std::string& scratch) const {
  e = std::min(e, size_);
  if (b >= e) return {};
  const piece& p = pieces_[pieceAt(b)];
  if (!p.hex && e <= p.at + p.size) return p.data().substr(b - p.at, e - b);
  scratch.clear();
  read(scratch, b, e);
  return scratch;
}

std::string textDoc::str() const {
  std::string out;
  out.reserve(size_);
  read(out, 0, size_);
  return out;
}

void textDoc::index(std::vector<uint32_t>& starts, int& maxColumns) const {
  starts.assign(1, 0);
  maxColumns = 0;
  int64_t col = 0;  // of the line being read, which may run over pieces
  auto lineEnds = [&](size_t next) {
    maxColumns = static_cast<int>(std::max<int64_t>(maxColumns, std::min<int64_t>(col, INT32_MAX)));
    col = 0;
    starts.push_back(static_cast<uint32_t>(next));
  };
  for (const piece& p : pieces_) {
    if (p.hex) {
      // Rows of ASCII, each ending in a line feed.
      size_t at = p.at;
      for (size_t r = 0, n = hexRows(p.bytes); r < n; ++r) {
        const size_t len = hexRowSize(p.bytes, r);
        col += static_cast<int64_t>(len) - 1;
        at += len;
        lineEnds(at);
      }
      continue;
    }
    const std::string_view d = p.data();
    const char* base = d.data();
    const char* end = base + d.size();
    for (const char* at = base;;) {
      const char* nl = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
      col += columnsOf(at, nl ? nl : end);
      if (!nl) break;
      at = nl + 1;
      lineEnds(p.at + static_cast<size_t>(at - base));
    }
  }
  maxColumns = static_cast<int>(std::max<int64_t>(maxColumns, std::min<int64_t>(col, INT32_MAX)));
}

// --- monoView ---

monoView::monoView(textDoc doc, Mode mode) : doc_(std::move(doc)), mode_(mode) {
  doc_.index(starts_, maxColumns_);

  setFrameShape(QFrame::NoFrame);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  viewport()->setCursor(Qt::IBeamCursor);
  setFocusPolicy(Qt::ClickFocus);
  setFont(monoFont());
  if (mode_ == Whole) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  } else {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
  measure();
}

std::string monoView::line(int i) const {
  std::string out;
  doc_.read(out, starts_[static_cast<size_t>(i)], lineEnd(i));
  return out;
}

size_t monoView::lineEnd(int i) const {
  const size_t next = static_cast<size_t>(i) + 1;
  return next < starts_.size() ? starts_[next] - 1 : doc_.size();
}

void monoView::measure() {
  const QFontMetricsF fm(font());
  lineH_ = std::max(1, static_cast<int>(std::ceil(fm.lineSpacing())));
  ascent_ = static_cast<int>(std::ceil(fm.ascent()));
  zeroW_ = std::max<qreal>(1, fm.horizontalAdvance(QLatin1Char('0')));
  tabW_ = 8 * zeroW_;
  measuredWidth_ = 0;
  updateGeometry();
  syncScrollBars();
}

QSize monoView::sizeHint() const {
  if (mode_ == Scrolling) return QAbstractScrollArea::sizeHint();
  const qreal w = std::max(maxColumns_ * zeroW_, measuredWidth_) + 2 * kMargin + 1;
  const double h = static_cast<double>(lineCount()) * lineH_ + 2 * kMargin;
  const int f = 2 * frameWidth();
  return {static_cast<int>(std::min<double>(std::ceil(w) + f, QWIDGETSIZE_MAX)),
          static_cast<int>(std::min<double>(h + f, QWIDGETSIZE_MAX))};
}

QSize monoView::minimumSizeHint() const {
  if (mode_ == Whole) return sizeHint();
  return {static_cast<int>(8 * zeroW_) + 2 * kMargin, 2 * lineH_ + 2 * kMargin};
}

void monoView::syncScrollBars() {
  if (mode_ == Whole) return;
  const int vh = viewport()->height() - 2 * kMargin;
  const int rows = std::max(1, vh / lineH_);
  QScrollBar* v = verticalScrollBar();
  v->setRange(0, std::max(0, lineCount() - rows));
  v->setPageStep(rows);
  v->setSingleStep(1);
  const qreal contentW = std::max(maxColumns_ * zeroW_, measuredWidth_) + 2 * kMargin + 1;
  QScrollBar* h = horizontalScrollBar();
  h->setRange(0, std::max(0, static_cast<int>(std::ceil(contentW)) - viewport()->width()));
  h->setPageStep(viewport()->width());
  h->setSingleStep(static_cast<int>(4 * zeroW_));
}

int monoView::topLine() const { return mode_ == Scrolling ? verticalScrollBar()->value() : 0; }

int monoView::firstVisibleLine() const { return topLine(); }

qreal monoView::topY() const { return kMargin; }

void monoView::scrollToLine(int i) {
  if (mode_ == Scrolling) verticalScrollBar()->setValue(i);
}

monoView::slice monoView::sliceOf(int i, qreal x0, qreal x1) const {
  const size_t b = starts_[static_cast<size_t>(i)], e = lineEnd(i);
  if (e - b <= kWholeLine) return {b, e, 0};
  const auto c0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(x0 / zeroW_)) - 2);
  const auto c1 = static_cast<int64_t>(std::ceil(x1 / zeroW_)) + 2;
  // A long line lies in one piece but for its very end, so the view is
  // nearly always of the bytes themselves.
  const std::string_view l = doc_.view(b, e, scratch_);
  const size_t sb = byteAtColumn(l, 0, c0);
  const size_t se = byteAtColumn(l, sb, c1 - c0);
  return {b + sb, b + se, static_cast<qreal>(c0) * zeroW_};
}

void monoView::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  const QRect r = e->rect();
  const int top = topLine();
  const qreal hx = mode_ == Scrolling ? horizontalScrollBar()->value() : 0;
  const int first = std::max(0, top + static_cast<int>(std::floor((r.top() - topY()) / lineH_)));
  const int last = std::min(lineCount() - 1, top + static_cast<int>(std::floor((r.bottom() - topY()) / lineH_)));
  const qreal x0 = r.left() + hx - kMargin, x1 = r.right() + hx - kMargin;
  const size_t s0 = offsetOf(std::min(anchor_, cursor_)), s1 = offsetOf(std::max(anchor_, cursor_));
  const Palette& pl = pal();
  const QColor selColor = qcolor(pl.accentWeak);
  p.setPen(qcolor(pl.text));
  p.setFont(font());

  const QTextOption opt = lineOption(QTextOption::NoWrap, tabW_);
  std::vector<int> byteOf;
  qreal widest = measuredWidth_;
  drawn_ = 0;
  for (int i = first; i <= last; ++i) {
    const slice sl = sliceOf(i, x0, x1);
    const QString s = decode(doc_.view(sl.begin, sl.end, scratch_), byteOf);
    QTextLayout layout(s, font());
    layout.setTextOption(opt);
    layout.beginLayout();
    QTextLine tl = layout.createLine();
    layout.endLayout();
    const qreal y = topY() + static_cast<qreal>(i - top) * lineH_;
    const qreal x = kMargin - hx + sl.x;
    const size_t lb = starts_[static_cast<size_t>(i)], le = lineEnd(i);
    if (sl.begin == lb && sl.end == le) widest = std::max(widest, tl.naturalTextWidth());

    QList<QTextLayout::FormatRange> sel;
    if (s0 < s1 && s0 <= sl.end && s1 > sl.begin) {
      // The selection's bounds as UTF-16 places in the slice.
      auto unitOf = [&](size_t off) {
        const int rel = static_cast<int>(std::clamp(off, sl.begin, sl.end) - sl.begin);
        return static_cast<int>(std::lower_bound(byteOf.begin(), byteOf.end(), rel) - byteOf.begin());
      };
      const int u0 = unitOf(s0), u1 = unitOf(s1);
      if (u1 > u0) {
        QTextLayout::FormatRange fr;
        fr.start = u0;
        fr.length = u1 - u0;
        fr.format.setBackground(selColor);
        sel.append(fr);
      }
      // A selection that runs on past the line's end takes in its line
      // feed: a sliver after the text shows it.
      if (s1 > le && s0 <= le && sl.end == le) {
        p.fillRect(QRectF(x + tl.naturalTextWidth(), y, zeroW_, lineH_), selColor);
      }
    }
    layout.draw(&p, QPointF(x, y), sel);
    ++drawn_;
  }
  if (widest > measuredWidth_ + 0.5) {
    // A line drawn wider than its characters promised (tabs, wide
    // characters): the scroll range grows to take it in.
    measuredWidth_ = widest;
    if (mode_ == Whole) updateGeometry();
    else syncScrollBars();
  }
}

void monoView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  syncScrollBars();
}

void monoView::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::FontChange) {
    measure();
    viewport()->update();
  }
}

void monoView::scrollContentsBy(int, int) { viewport()->update(); }

monoView::place monoView::placeAt(QPoint pos) const {
  const int top = topLine();
  const int row = static_cast<int>(std::floor((pos.y() - topY()) / lineH_));
  const int i = top + row;
  if (i < 0) return {0, 0};
  if (i >= lineCount()) {
    const int lastLine = lineCount() - 1;
    return {lastLine, static_cast<int>(lineEnd(lastLine) - starts_[static_cast<size_t>(lastLine)])};
  }
  const qreal hx = mode_ == Scrolling ? horizontalScrollBar()->value() : 0;
  const qreal x = pos.x() + hx - kMargin;
  const slice sl = sliceOf(i, x - 8 * zeroW_, x + 8 * zeroW_);
  std::vector<int> byteOf;
  const QString s = decode(doc_.view(sl.begin, sl.end, scratch_), byteOf);
  QTextLayout layout(s, font());
  layout.setTextOption(lineOption(QTextOption::NoWrap, tabW_));
  layout.beginLayout();
  QTextLine tl = layout.createLine();
  layout.endLayout();
  const int unit = std::clamp(tl.xToCursor(x - sl.x), 0, static_cast<int>(byteOf.size()) - 1);
  const size_t off = sl.begin + static_cast<size_t>(byteOf[static_cast<size_t>(unit)]);
  return {i, static_cast<int>(off - starts_[static_cast<size_t>(i)])};
}

std::string monoView::selectedText() const {
  const size_t a = offsetOf(std::min(anchor_, cursor_)), b = offsetOf(std::max(anchor_, cursor_));
  std::string out;
  doc_.read(out, a, b);
  return out;
}

void monoView::select(size_t begin, size_t end) {
  auto placeOf = [&](size_t off) {
    off = std::min(off, doc_.size());
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), off);
    const int i = static_cast<int>(it - starts_.begin()) - 1;
    return place{i, static_cast<int>(off - starts_[static_cast<size_t>(i)])};
  };
  anchor_ = placeOf(begin);
  cursor_ = placeOf(end);
  viewport()->update();
}

void monoView::selectAll() { select(0, doc_.size()); }

void monoView::copy() const {
  const std::string s = selectedText();
  if (s.empty()) return;
  QGuiApplication::clipboard()->setText(qs(s));
}

void monoView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(e);
    return;
  }
  const place at = placeAt(e->position().toPoint());
  cursor_ = at;
  if (!(e->modifiers() & Qt::ShiftModifier)) anchor_ = at;
  dragging_ = true;
  viewport()->update();
}

void monoView::dragTo(QPoint pos) {
  const place at = placeAt(pos);
  if (at == cursor_) return;
  cursor_ = at;
  viewport()->update();
}

void monoView::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  dragPos_ = e->position().toPoint();
  dragTo(dragPos_);
  const bool outside = dragPos_.y() < 0 || dragPos_.y() >= viewport()->height();
  if (mode_ == Scrolling && outside) {
    if (!autoScroll_.isActive()) autoScroll_.start(kAutoScrollMs, this);
  } else {
    autoScroll_.stop();
  }
}

void monoView::timerEvent(QTimerEvent* e) {
  if (e->timerId() != autoScroll_.timerId()) {
    QAbstractScrollArea::timerEvent(e);
    return;
  }
  // Faster the farther the pointer is beyond the edge.
  const int beyond = dragPos_.y() < 0 ? dragPos_.y() : dragPos_.y() - viewport()->height();
  const int step = std::clamp(beyond / lineH_, -20, 20);
  QScrollBar* v = verticalScrollBar();
  v->setValue(v->value() + (step == 0 ? (beyond < 0 ? -1 : 1) : step));
  dragTo(dragPos_);
}

void monoView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseReleaseEvent(e);
    return;
  }
  dragTo(e->position().toPoint());
  dragging_ = false;
  autoScroll_.stop();
  if (anchor_ != cursor_) offerSelection(qs(selectedText()));
}

void monoView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const place at = placeAt(e->position().toPoint());
  const std::string l = line(at.line);
  size_t b = static_cast<size_t>(at.byte), en = b;
  while (b > 0 && isWordByte(static_cast<unsigned char>(l[b - 1]))) --b;
  while (en < l.size() && isWordByte(static_cast<unsigned char>(l[en]))) ++en;
  anchor_ = {at.line, static_cast<int>(b)};
  cursor_ = {at.line, static_cast<int>(en)};
  dragging_ = false;
  viewport()->update();
}

void monoView::keyPressEvent(QKeyEvent* e) {
  if (selectionKey(e, [this] { copy(); }, [this] { selectAll(); })) return;
  if (mode_ == Whole) {
    e->ignore();
    return;
  }
  QAbstractScrollArea::keyPressEvent(e);
}

void monoView::contextMenuEvent(QContextMenuEvent* e) {
  selectionMenu(this, e->globalPos(), anchor_ != cursor_, [this] { copy(); }, [this] { selectAll(); });
}

void monoView::wheelEvent(QWheelEvent* e) {
  // A block that never scrolls leaves the wheel to the page around it.
  if (mode_ == Whole) {
    e->ignore();
    return;
  }
  QAbstractScrollArea::wheelEvent(e);
}

// --- wrapText ---

wrapText::wrapText(QString text, QFont font, Color color, Wrap wrap, bool selectable)
    : text_(std::move(text)),
      color_(color),
      wrap_(wrap == Anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere),
      selectable_(selectable) {
  setFont(font);
  QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
  if (selectable_) {
    setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::ClickFocus);
  }
}

const QTextLayout& wrapText::layoutAt(int width) const {
  width = std::max(width, 1);
  if (layout_ && layoutWidth_ == width) return *layout_;
  layout_ = std::make_unique<QTextLayout>(text_, font());
  layout_->setTextOption(lineOption(wrap_, 8 * QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0'))));
  layout_->beginLayout();
  qreal y = 0;
  for (QTextLine l = layout_->createLine(); l.isValid(); l = layout_->createLine()) {
    l.setLineWidth(width);
    l.setPosition(QPointF(0, y));
    y += l.height();
  }
  layout_->endLayout();
  layoutWidth_ = width;
  layoutHeight_ = static_cast<int>(std::ceil(y));
  return *layout_;
}

int wrapText::heightForWidth(int w) const {
  layoutAt(w);
  return std::max(layoutHeight_, QFontMetrics(font()).height());
}

QSize wrapText::sizeHint() const {
  // As wide as the text on one line, up to a line of some 60 characters;
  // the layout it sits in decides the width it really gets.
  const QFontMetrics fm(font());
  const int natural = fm.horizontalAdvance(text_) + 1;
  const int w = std::min(natural, 60 * fm.horizontalAdvance(QLatin1Char('0')));
  return {w, heightForWidth(w)};
}

QSize wrapText::minimumSizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(QLatin1Char('0')), fm.height()};
}

void wrapText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(qcolor(color_));
  const QTextLayout& l = layoutAt(width());
  QList<QTextLayout::FormatRange> sel;
  const int a = std::min(anchor_, cursor_), b = std::max(anchor_, cursor_);
  if (b > a) {
    QTextLayout::FormatRange fr;
    fr.start = a;
    fr.length = b - a;
    fr.format.setBackground(qcolor(pal().accentWeak));
    sel.append(fr);
  }
  l.draw(&p, QPointF(0, 0), sel);
}

int wrapText::indexAt(QPoint pos) const {
  const QTextLayout& l = layoutAt(width());
  if (l.lineCount() == 0) return 0;
  if (pos.y() < 0) return 0;
  for (int i = 0; i < l.lineCount(); ++i) {
    const QTextLine line = l.lineAt(i);
    if (pos.y() < line.y() + line.height()) return line.xToCursor(pos.x());
  }
  return static_cast<int>(text_.size());
}

QString wrapText::selectedText() const {
  const int a = std::min(anchor_, cursor_), b = std::max(anchor_, cursor_);
  return text_.mid(a, b - a);
}

void wrapText::selectAll() {
  anchor_ = 0;
  cursor_ = static_cast<int>(text_.size());
  update();
}

void wrapText::mousePressEvent(QMouseEvent* e) {
  if (!selectable_ || e->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(e);
    return;
  }
  cursor_ = indexAt(e->position().toPoint());
  if (!(e->modifiers() & Qt::ShiftModifier)) anchor_ = cursor_;
  dragging_ = true;
  update();
}

void wrapText::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  const int at = indexAt(e->position().toPoint());
  if (at == cursor_) return;
  cursor_ = at;
  update();
}

void wrapText::mouseReleaseEvent(QMouseEvent* e) {
  if (!dragging_ || e->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(e);
    return;
  }
  cursor_ = indexAt(e->position().toPoint());
  dragging_ = false;
  update();
  offerSelection(selectedText());
}

void wrapText::mouseDoubleClickEvent(QMouseEvent* e) {
  if (!selectable_ || e->button() != Qt::LeftButton) return;
  const int at = indexAt(e->position().toPoint());
  auto word = [&](int i) { return i >= 0 && i < text_.size() && (text_[i].isLetterOrNumber() || text_[i] == '_'); };
  int b = at, en = at;
  while (word(b - 1)) --b;
  while (word(en)) ++en;
  anchor_ = b;
  cursor_ = en;
  dragging_ = false;
  update();
}

void wrapText::keyPressEvent(QKeyEvent* e) {
  if (selectable_ && selectionKey(e, [this] { copy(); }, [this] { selectAll(); })) return;
  QWidget::keyPressEvent(e);
}

void wrapText::copy() const {
  if (anchor_ != cursor_) QGuiApplication::clipboard()->setText(selectedText());
}

void wrapText::contextMenuEvent(QContextMenuEvent* e) {
  if (!selectable_) {
    QWidget::contextMenuEvent(e);
    return;
  }
  selectionMenu(this, e->globalPos(), anchor_ != cursor_, [this] { copy(); }, [this] { selectAll(); });
}

}  // namespace pelwin::ui
