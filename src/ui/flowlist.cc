#include "ui/flowlist.h"

#include <QAbstractItemDelegate>
#include <QAbstractListModel>
#include <QAccessible>
#include <QBackingStore>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ui/chrome.h"
#include "ui/model/fit.h"
#include "ui/model/listrows.h"
#include "ui/rowcache.h"

namespace pelwin::ui {

namespace {


// The fixed cells of a flow row, in units.
constexpr int kStripeWidth = 3, kMethodWidth = 46, kStatusWidth = 34, kTimeWidth = 62;
// TIME's text keeps this far from both edges of its cell; RESOURCE starts
// this far into the centre.
constexpr int kTimeInset = 6, kResourceInset = 8;
// A text row's trailing text keeps this far from its leading texts and from
// the row's right edge.
constexpr int kRightGap = 12;
// What TIME's texts mostly need, in characters.
constexpr int kTimeChars = 5;

}  // namespace

flowColumns flowColumnsAt(int width, int height) {
  flowColumns c;
  int x = 0;
  c.stripe = QRect(x, 0, kStripeWidth, height);
  x += kStripeWidth + kPadding;
  c.marker = QRect(x, 0, kDotCellWidth, height);
  x += kDotCellWidth + kPadding;
  c.method = QRect(x, 0, kMethodWidth, height);
  x += kMethodWidth + kPadding;
  c.status = QRect(x, 0, kStatusWidth, height);
  x += kStatusWidth;
  c.timeCell = QRect(width - kTimeWidth, 0, kTimeWidth, height);
  c.time = c.timeCell.adjusted(kTimeInset, 0, -kTimeInset, 0);
  const int centreLeft = x + kPadding;
  c.centre = QRect(centreLeft, 0, std::max(c.timeCell.left() - kPadding - centreLeft, 0), height);
  c.resource = c.centre.adjusted(kResourceInset, 0, 0, 0);
  if (c.resource.width() < 0) c.resource.setWidth(0);
  return c;
}

shownResource fitFlowRow(const rowItem& item, int width, int height, const QFontMetricsF& fm) {
  const flowColumns c = flowColumnsAt(width, height);
  shownResource s{item.host.text, item.path.text, c.resource};
  const qreal zero = fm.horizontalAdvance(QLatin1Char('0'));
  // TIME's text stands at the right of its cell and leaves most of it
  // empty: RESOURCE runs on into it, a gap short of the room TIME's texts
  // mostly take (five characters: "999ms", "3.21s", "1m31s"), so that the
  // column ends at one place down the list.
  const qreal timeText = std::max(fm.horizontalAdvance(qs(item.time.text)), kTimeChars * zero);
  const int end = static_cast<int>(std::floor(c.time.right() + 1 - timeText)) - kRightGap;
  s.room.setRight(std::clamp(end - 1, c.resource.right(), c.time.right()));
  if (s.room.width() > 0) std::tie(s.host, s.path) = fitResource(s.host, s.path, monoRunes(zero, s.room.width()));
  return s;
}

shownTexts fitTextRow(const rowItem& item, int width, int height, const QFontMetricsF& fm) {
  shownTexts s{item.left.text, item.suffix.text, item.right.text};
  auto measure = [&](const std::string& t) { return fm.horizontalAdvance(qs(t)); };
  const qreal zero = fm.horizontalAdvance(QLatin1Char('0'));
  s.leftX = kStripeWidth + kPadding + kDotCellWidth + kPadding;
  // The leading texts get what the row leaves them; a trailing text that
  // stays whole (a session's count) is taken out first. In a list too
  // narrow for them they are shortened, the suffix first, rather than cut
  // off at the edge.
  qreal lead = width - kRightGap - s.leftX;
  bool whole = false;
  if (width > 0 && item.rightWhole && !s.right.empty() && measure(s.right) + 1 <= lead) {
    lead -= measure(s.right) + 1 + kRightGap;
    whole = true;
  }
  if (width > 0 && measure(s.left) + kPadding + measure(s.suffix) > lead) {
    s.suffix = elideEnd(s.suffix, monoRunes(zero, lead - measure(s.left) - kPadding));
    if (s.suffix.empty()) s.left = elideEnd(s.left, monoRunes(zero, lead));
  }
  s.suffixX = s.leftX + measure(s.left) + kPadding;
  if (whole) {
    // A unit of slack: the text is drawn inside its rectangle.
    const qreal rw = measure(s.right) + 1;
    s.rightAt = QRectF(width - kRightGap - rw, 0, rw, height);
    return s;
  }
  // Else the trailing text takes what the leading ones leave, shortened in
  // its middle to that room.
  const qreal rx = s.suffixX + measure(s.suffix) + kRightGap;
  const qreal room = std::max<qreal>(width - kRightGap - rx, 0);
  if (width > 0) s.right = elideMiddle(s.right, monoRunes(zero, room));
  s.rightAt = QRectF(rx, 0, room, height);
  return s;
}

namespace {

// --- the column header ---

struct HeadSpec {
  const char* label;
  SortCol col;
  Qt::Alignment align;
};
// In the order the header keeps its cells.
constexpr std::array<HeadSpec, 5> kHeads = {{
    {"!", SortSeverity, Qt::AlignHCenter},
    {"VERB", SortMethod, Qt::AlignHCenter},
    {"ST", SortStatus, Qt::AlignLeft},
    {"TIME", SortTime, Qt::AlignRight},
    {"RESOURCE", SortResource, Qt::AlignLeft},
}};

// The labels, placed where the rows below put their cells. The rows are as
// wide as the list's viewport, which a scroll bar narrows, so the labels
// follow the width they are told rather than their own.
class HeadRow : public QWidget {
 public:
  explicit HeadRow(std::function<void(SortCol)> onSort) {
    setFixedHeight(kHeadHeight);
    for (const HeadSpec& h : kHeads) {
      SortCol col = h.col;
      cells_.push_back(newHeadCell(h.label, h.align, [onSort, col] {
        if (onSort) onSort(col);
      }));
      cells_.back()->setParent(this);
    }
  }

  const std::vector<headCell*>& cells() const { return cells_; }

  void setColumnsWidth(int w) {
    if (w == columnsWidth_) return;
    columnsWidth_ = w;
    place();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 public:
  // The label and sort mark of each cell, in the header's order; a label
  // too long for its cell is cut with "…", its mark always shows.
  void setTexts(std::vector<std::pair<QString, QString>> texts) {
    // Set at every refresh, and mostly the same: fitting measures them all.
    if (texts == texts_ && fittedFonts()) return;
    texts_ = std::move(texts);
    fit();
  }

 private:
  void place() {
    const int w = columnsWidth_ >= 0 ? std::min(columnsWidth_, width()) : width();
    const flowColumns c = flowColumnsAt(w, height());
    const QRect at[] = {c.marker, c.method, c.status, c.time,
                        c.centre.adjusted(kResourceInset, 0, -kResourceInset, 0)};
    for (size_t i = 0; i < cells_.size(); ++i) cells_[i]->setGeometry(at[i].width() > 0 ? at[i] : QRect());
    fit();
  }

  bool fittedFonts() const {
    if (fonts_.size() != cells_.size()) return false;
    for (size_t i = 0; i < cells_.size(); ++i) {
      if (cells_[i]->font() != fonts_[i]) return false;
    }
    return true;
  }

  void fit() {
    fonts_.clear();
    for (headCell* c : cells_) fonts_.push_back(c->font());
    for (size_t i = 0; i < cells_.size() && i < texts_.size(); ++i) {
      const auto& [label, mark] = texts_[i];
      const QFontMetrics fm(cells_[i]->font());
      QString text = label + mark;
      const int room = cells_[i]->width();
      if (fm.horizontalAdvance(text) > room) {
        text = fm.elidedText(label, Qt::ElideRight, std::max(room - fm.horizontalAdvance(mark), 0)) + mark;
      }
      cells_[i]->setText(text);
    }
  }

  std::vector<headCell*> cells_;
  std::vector<std::pair<QString, QString>> texts_;
  std::vector<QFont> fonts_;  // the cells' when they were last fitted
  int columnsWidth_ = -1;
};

class ListHeader {
 public:
  explicit ListHeader(std::function<void(SortCol)> onSort) : row_(new HeadRow(std::move(onSort))) {
    line_ = newRule(&Palette::border);
    auto* whole = new QWidget;
    auto* l = new QVBoxLayout(whole);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(row_);
    l->addWidget(line_);
    surf_ = newSurface(whole, palFill(&Palette::panel2));
    surf_->setObjectName("flowListHeader");
  }

  QWidget* widget() const { return surf_; }
  void setColumnsWidth(int w) { row_->setColumnsWidth(w); }

  void restyle(SortCol col, bool descending) {
    const Palette& p = pal();
    std::vector<std::pair<QString, QString>> texts;
    for (size_t i = 0; i < kHeads.size(); ++i) {
      headCell* c = row_->cells()[i];
      QString mark;
      Color colour = p.faint;
      if (kHeads[i].col == col && col != SortNone) {
        if (kHeads[i].col != SortSeverity) mark += ' ';
        mark += descending ? QString::fromUtf8("\u2193") : QString::fromUtf8("\u2191");
        colour = p.text;
      }
      texts.emplace_back(c->label(), mark);
      c->setColor(colour);
    }
    row_->setTexts(std::move(texts));
    line_->restyle();
    surf_->restyle();
  }

 private:
  HeadRow* row_;
  surface* line_;
  surface* surf_;
};

// --- the rows ---

// What the view shows: the rows of the last refresh. Each row's texts are
// also its display text, for accessibility and for tests.
class RowModel : public QAbstractListModel {
 public:
  explicit RowModel(const Model& m) : m_(m) {}

  const SharedList<listRow>& rows() const { return rows_; }

  // Takes the new rows, growing or shrinking the view at its end so that
  // its scroll position and selected row stay where they are. A row's cells
  // are read from the model as it is now, so every row kept may show
  // something new: they are announced as changed with one signal over the
  // span, which repaints what shows and tells any other view or proxy
  // model over this one.
  void setRows(SharedList<listRow> rows) {
    const int was = static_cast<int>(rows_.size());
    const int now = static_cast<int>(rows.size());
    if (now > was) {
      beginInsertRows({}, was, now - 1);
      rows_ = std::move(rows);
      endInsertRows();
    } else if (now < was) {
      beginRemoveRows({}, now, was - 1);
      rows_ = std::move(rows);
      endRemoveRows();
    } else {
      rows_ = std::move(rows);
    }
    const int kept = std::min(was, now);
    // What the rows show, not their size: with no size role named the view
    // would lay all rows out again, thousands of them, at every refresh.
    if (kept > 0) emit dataChanged(index(0), index(kept - 1), {Qt::DisplayRole, Qt::AccessibleTextRole});
  }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    rowItem item;
    if (!updateRow(index.row(), rows_, m_, item)) return {};
    std::vector<std::string_view> parts;
    std::string resource;
    if (item.flowLayer) {
      resource = item.host.text + item.path.text;
      parts = {item.method.text, item.status.text, resource, item.time.text};
    } else {
      parts = {item.left.text, item.suffix.text, item.right.text};
    }
    QStringList out;
    for (std::string_view s : parts) {
      if (!s.empty()) out << qs(s);
    }
    return out.join(' ');
  }

 private:
  const Model& m_;
  SharedList<listRow> rows_;
};

class FlowListView;
[[maybe_unused]] bool standsWhereTheViewSays(const FlowListView* view, const QWidget* paintedFor, int row,
                                             const QRect& rect);

// Paints one row of any kind, 28 units high, from the model as it is now.
class RowPainter : public QAbstractItemDelegate {
 public:
  RowPainter(const Model& m, const RowModel& rows, ShownRows& shown, QObject* parent)
      : QAbstractItemDelegate(parent), m_(m), rows_(rows), shown_(shown) {
    syncFont();
  }

  // The cell font follows the application's; re-read at each refresh.
  void syncFont() {
    QFont f = cellFont();
    if (f == font_ && fontRead_) return;
    font_ = f;
    fm_ = QFontMetricsF(font_);
    fontRead_ = true;
  }

  // How row `row` would be painted now; false when it shows nothing.
  bool lookOf(int row, RowLook& look) const {
    if (!updateRow(row, rows_.rows(), m_, look.item)) return false;
    look.palette = &pal();
    look.font = font_;
    return true;
  }

  // The view whose rows this paints, which says where a row stands.
  void setView(const FlowListView* view) { view_ = view; }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {0, kRowHeight}; }

  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
    RowLook look;
    // A row whose flow has just left the model shows nothing until the next
    // refresh, which drops its row.
    if (!lookOf(index.row(), look)) {
      shown_.lost(index.row());
      drawState(*p, opt.state, opt.rect);
      return;
    }
    const QRect r = opt.rect;
    Q_ASSERT_X(standsWhereTheViewSays(view_, opt.widget, index.row(), r), "RowPainter::paint",
               "the list's rows are not where the view puts them");
    // What is painted elsewhere (a grab of the list) leaves the screen as
    // it was.
    const QPaintEngine* engine = p->paintEngine();
    QBackingStore* screen = opt.widget ? opt.widget->backingStore() : nullptr;
    if (engine && screen && engine->paintDevice() == screen->paintDevice()) shown_.painted(index.row(), r, look);
    // A copy is put down pixel for pixel only where the view's pixels and
    // the copy's are the same grid.
    const qreal ratio = p->device()->devicePixelRatio();
    const QTransform& t = p->deviceTransform();
    if (ratio != std::floor(ratio) || t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) ||
        t.dy() != std::floor(t.dy())) {
      draw(*p, opt.state, r, look.item);
      return;
    }
    constexpr auto kState = QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus |
                            QStyle::State_Active;
    RowImages::Key k{std::move(look), static_cast<int>(opt.state & kState), r.size(), ratio, p->layoutDirection()};
    const size_t hash = RowImages::hashOf(k);
    if (const QPixmap* copy = images_.find(k, hash)) {
      p->drawPixmap(r.topLeft(), *copy);
      return;
    }
    if (!images_.again(hash)) {
      draw(*p, opt.state, r, k.look.item);
      return;
    }
    QPixmap copy(r.size() * ratio);
    copy.setDevicePixelRatio(ratio);
    // What the view paints under its rows.
    copy.fill(qcolor(pal().panel));
    {
      QPainter q(&copy);
      q.setRenderHints(p->renderHints());
      q.setLayoutDirection(p->layoutDirection());
      draw(q, opt.state, QRect(QPoint(0, 0), r.size()), k.look.item);
    }
    p->drawPixmap(r.topLeft(), copy);
    const int inSight = opt.widget ? opt.widget->height() / kRowHeight + 2 : 64;
    images_.keep(std::move(k), hash, std::move(copy), static_cast<size_t>(inSight + 4));
  }

 private:
  // The chosen row, the row under the pointer, the row with the focus.
  static void drawState(QPainter& p, QStyle::State state, const QRect& r) {
    const Palette& pl = pal();
    if (state & QStyle::State_Selected) {
      p.fillRect(r, qcolor(pl.accentWeak));
    } else if (state & QStyle::State_MouseOver) {
      p.fillRect(r, qcolor(pl.panel3));
    }
    if ((state & QStyle::State_HasFocus) && (state & QStyle::State_Active)) {
      p.setPen(QPen(qcolor(pl.accent), 1));
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
    }
  }

  void draw(QPainter& painter, QStyle::State state, const QRect& r, const rowItem& item) const {
    QPainter* p = &painter;
    drawState(*p, state, r);
    p->save();
    p->translate(r.topLeft());
    p->setFont(font_);
    if (item.flowLayer) {
      paintFlow(*p, item, r.width(), r.height());
    } else {
      paintText(*p, item, r.width(), r.height());
    }
    p->restore();
  }

  void text(QPainter& p, const QRectF& at, Qt::Alignment align, const shownText& t) const {
    if (t.text.empty() || at.width() <= 0) return;
    p.setPen(qcolor(t.color));
    p.drawText(at, static_cast<int>(align | Qt::AlignVCenter), qs(t.text));
  }

  void paintFlow(QPainter& p, const rowItem& item, int w, int h) const {
    const flowColumns c = flowColumnsAt(w, h);
    if (item.stripe) p.fillRect(c.stripe, qcolor(*item.stripe));
    if (item.dot) {
      paintDotCell(p, c.marker, {.shown = true, .color = *item.dot});
    } else {
      paintDotCell(p, c.marker, {.shown = true, .hollow = true, .color = item.ring});
    }
    text(p, c.method, Qt::AlignHCenter, item.method);
    text(p, c.status, Qt::AlignLeft, item.status);
    text(p, c.time, Qt::AlignRight, item.time);

    // The host and path fitted to their room; the path follows the host
    // without a gap.
    shownResource fitted = fitFlowRow(item, w, h, fm_);
    const QRect cell = fitted.room;
    const shownText host{std::move(fitted.host), item.host.color}, path{std::move(fitted.path), item.path.color};
    const qreal hw = fm_.horizontalAdvance(qs(host.text));
    p.save();
    p.setClipRect(cell);
    text(p, QRectF(cell.left(), 0, hw + 1, h), Qt::AlignLeft, host);
    text(p, QRectF(cell.left() + hw, 0, std::max<qreal>(cell.width() - hw, 0), h), Qt::AlignLeft, path);
    p.restore();
  }

  void paintText(QPainter& p, const rowItem& item, int w, int h) const {
    const int x = kStripeWidth + kPadding;
    if (item.textDot) paintDotCell(p, QRectF(x, 0, kDotCellWidth, h), {.shown = true, .color = *item.textDot});
    shownTexts fitted = fitTextRow(item, w, h, fm_);
    const shownText left{std::move(fitted.left), item.left.color}, suffix{std::move(fitted.suffix), item.suffix.color},
        right{std::move(fitted.right), item.right.color};
    auto width = [&](const shownText& t) { return fm_.horizontalAdvance(qs(t.text)); };
    text(p, QRectF(fitted.leftX, 0, width(left) + 1, h), Qt::AlignLeft, left);
    text(p, QRectF(fitted.suffixX, 0, width(suffix) + 1, h), Qt::AlignLeft, suffix);
    text(p, fitted.rightAt, Qt::AlignRight, right);
  }

  const Model& m_;
  const RowModel& rows_;
  ShownRows& shown_;
  mutable RowImages images_;
  const FlowListView* view_ = nullptr;
  QFont font_;
  QFontMetricsF fm_{QFont()};
  bool fontRead_ = false;
};

// The list view: a press selects the row under it and nothing else ever
// changes the selection: no press beside the rows, no drag, no Ctrl-click
// takes it away.
class FlowListView : public QListView {
 public:
  FlowListView() {
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    // The pane decides when the view follows the selected row.
    setAutoScroll(false);
  }

  // Narrower, TIME would cover the status: RESOURCE is what narrows.
  QSize minimumSizeHint() const override {
    QSize s = QListView::minimumSizeHint();
    s.setWidth(flowColumnsAt(0, kRowHeight).resource.left() + kPadding + kTimeWidth +
               verticalScrollBar()->sizeHint().width());
    return s;
  }

  ShownRows& shown() { return shown_; }
  void setPainter(const RowPainter* p) { painter_ = p; }

  // Where row `row` stands in the viewport: every row is one height and as
  // wide as the view, so this is the view's own rectangle of the row
  // without a layout of all rows.
  QRect rowRect(int row) const { return QRect(0, row * kRowHeight - verticalOffset(), viewport()->width(), kRowHeight); }

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent*) const override {
    return index.isValid() ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate;
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (!indexAt(e->position().toPoint()).isValid()) {
      e->accept();
      return;
    }
    QListView::mousePressEvent(e);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // Dragging with a button held would select every row it crosses.
    if (e->buttons() != Qt::NoButton) {
      e->accept();
      return;
    }
    QListView::mouseMoveEvent(e);
  }
  void paintEvent(QPaintEvent* e) override {
    shown_.painting(&e->region(), viewport()->rect());
    QListView::paintEvent(e);
    shown_.painting(nullptr);
  }

  // Every row is one height, so a change that leaves the size hints alone
  // needs the rows in sight that show something new repainted and nothing
  // more: the list view lays all its rows out again on any change of data,
  // and the item view works out where each changed row stands, while the
  // model announces a change over all rows at every refresh. A row that
  // comes into sight later is painted from the model as it is then.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override {
    if (roles.isEmpty() || roles.contains(Qt::SizeHintRole) || !model() || !painter_) {
      shown_.forget();
      QListView::dataChanged(topLeft, bottomRight, roles);
      return;
    }
    const int top = verticalOffset();
    const int first = std::max(topLeft.row(), top / kRowHeight);
    const int last = std::min(bottomRight.row(), (top + viewport()->height()) / kRowHeight);
    shown_.keepOnly(first, last);
    if (first > last) return;
    for (int row = first; row <= last; ++row) {
      const QRect r = rowRect(row);
      RowLook look;
      if (!painter_->lookOf(row, look) || !shown_.shows(row, r, look)) viewport()->update(r);
    }
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive()) {
      QAccessibleTableModelChangeEvent changed(this, QAccessibleTableModelChangeEvent::DataChanged);
      changed.setFirstRow(first);
      changed.setLastRow(last);
      changed.setFirstColumn(0);
      changed.setLastColumn(0);
      QAccessible::updateAccessibility(&changed);
    }
#endif
  }

 private:
  ShownRows shown_;
  const RowPainter* painter_ = nullptr;
};

// Whether a row the view paints at `rect` (its visual rectangle) stands where
// rowRect says, which the repaints of changed rows rely on; a row painted
// for anything else may stand anywhere.
[[maybe_unused]] bool standsWhereTheViewSays(const FlowListView* view, const QWidget* paintedFor, int row,
                                             const QRect& rect) {
  return !view || paintedFor != view->viewport() || view->rowRect(row) == rect;
}

class FlowPane : public flowListPane, public QObject {
 public:
  FlowPane(Model& m, flowListHooks hooks)
      : m_(m), hooks_(std::move(hooks)), head_([this](SortCol c) {
          if (hooks_.onSort) hooks_.onSort(c);
        }) {
    view_ = new FlowListView;
    view_->setObjectName("flowList");
    rows_ = new RowModel(m_);
    rows_->setParent(view_);
    view_->setModel(rows_);
    painter_ = new RowPainter(m_, *rows_, view_->shown(), view_);
    painter_->setView(view_);
    view_->setItemDelegate(painter_);
    view_->setPainter(painter_);
    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
    // The pane is the context of its connections: they end with it.
    QObject::connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { onWidgetSelection(); });
    QObject::connect(view_, &QObject::destroyed, this, [this] { view_ = nullptr; });
  }

  QWidget* header() override { return head_.widget(); }
  QWidget* list() override { return view_; }

  void restyleHeader(SortCol col, bool descending) override { head_.restyle(col, descending); }

  void refresh(Frame& frame) override {
    const int was = selected_;
    const bool wasInSight = was >= 0 && inSight(was);
    painter_->syncFont();
    showRows(frame.rows());
    // The selected flow keeps its row whatever moved around it; when it has
    // none (filtered out, in a collapsed session) nothing is highlighted, so
    // that no row stands for a flow it does not show.
    const int row = flowRowIdx(rows_->rows(), m_.Selected());
    setWidgetSelection(row);
    if (row >= 0 && row != was && wasInSight) view_->scrollTo(rows_->index(row), QAbstractItemView::EnsureVisible);
  }

  void selectRow(int row) override {
    if (row < 0 || static_cast<size_t>(row) >= rows_->rows().size() || row == selected_) return;
    setWidgetSelection(row);
    view_->scrollTo(rows_->index(row), QAbstractItemView::EnsureVisible);
    onSelected(row);
  }

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (view_ && obj == view_->viewport() && e->type() == QEvent::Resize) {
      head_.setColumnsWidth(view_->viewport()->width());
    }
    if (view_ && obj == view_->viewport() &&
        (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)) {
      return headerTap(static_cast<QMouseEvent*>(e));
    }
    if (obj == view_ && e->type() == QEvent::KeyPress) return typedKey(static_cast<QKeyEvent*>(e));
    return false;
  }

 private:
  // The list's typed-key hook: the window's keys first; the keys that move
  // through the list scroll it without choosing a row, and typed characters
  // do nothing.
  bool typedKey(QKeyEvent* k) {
    if (hooks_.onKey && hooks_.onKey(k->key())) return true;
    QScrollBar* bar = view_->verticalScrollBar();
    switch (k->key()) {
      case Qt::Key_Home:
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        return true;
      case Qt::Key_End:
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        return true;
      case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        return true;
      case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return true;
      default:
        break;
    }
    const Qt::KeyboardModifiers mods = k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return !k->text().isEmpty() && k->text().front().isPrint() && mods == Qt::NoModifier;
  }

  // Every tap on a session header toggles it: the widget tells of a tap
  // only when it chooses another row, and a header stays chosen once
  // tapped. A second tap soon after the first comes as a double click in
  // place of its press.
  bool headerTap(QMouseEvent* m) {
    if (m->button() != Qt::LeftButton) return false;
    const QModelIndex at = view_->indexAt(m->position().toPoint());
    const SharedList<listRow> rows = rows_->rows();
    if (!at.isValid() || static_cast<size_t>(at.row()) >= rows.size()) return false;
    if (rows[static_cast<size_t>(at.row())].kind != rowSession) return false;
    setWidgetSelection(at.row());
    onSelected(at.row());
    return true;
  }

  bool inSight(int row) const {
    const QRect r = view_->visualRect(rows_->index(row));
    return r.isValid() && view_->viewport()->rect().intersects(r);
  }

  void showRows(SharedList<listRow> rows) {
    // Rows that leave may take the highlight with them; that is no choice
    // of the user's.
    quiet_ = true;
    rows_->setRows(std::move(rows));
    quiet_ = false;
    if (selected_ >= static_cast<int>(rows_->rows().size())) selected_ = -1;
  }

  // The widget's highlighted row, set without running the selection handler.
  void setWidgetSelection(int row) {
    selected_ = row;
    quiet_ = true;
    QItemSelectionModel* sel = view_->selectionModel();
    if (row < 0) {
      sel->clear();
    } else {
      sel->setCurrentIndex(rows_->index(row), QItemSelectionModel::ClearAndSelect);
    }
    quiet_ = false;
  }

  // A press chose a row.
  void onWidgetSelection() {
    if (quiet_) return;
    const QModelIndexList chosen = view_->selectionModel()->selectedIndexes();
    const int row = chosen.isEmpty() ? -1 : chosen.front().row();
    if (row == selected_ || row < 0) return;
    selected_ = row;
    onSelected(row);
  }

  void onSelected(int row) {
    const SharedList<listRow> rows = rows_->rows();
    if (row < 0 || static_cast<size_t>(row) >= rows.size()) return;
    const listRow& r = rows[static_cast<size_t>(row)];
    switch (r.kind) {
      case rowFlow:
        if (hooks_.onSelect) hooks_.onSelect(r.flowID);
        break;
      case rowCASStep:
        if (hooks_.onSelect) hooks_.onSelect(r.step.FlowID);
        break;
      case rowSession:
        // Only the list changes: the session's rows come or go below its
        // header, which stays where it is and stays highlighted.
        m_.ToggleExpanded(r.sessionID);
        showRows(SharedList<listRow>(listRows(m_)));
        break;
    }
  }

  Model& m_;
  flowListHooks hooks_;
  ListHeader head_;
  FlowListView* view_ = nullptr;
  RowModel* rows_ = nullptr;
  RowPainter* painter_ = nullptr;
  // The row the widget highlights, or -1.
  int selected_ = -1;
  bool quiet_ = false;
};

}  // namespace

std::unique_ptr<flowListPane> newFlowList(Model& model, flowListHooks hooks) {
  return std::make_unique<FlowPane>(model, std::move(hooks));
}

}  // namespace pelwin::ui
