#include "ui/flowlist.h"

#include <QAbstractItemDelegate>
#include <QAbstractListModel>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "ui/chrome.h"
#include "ui/model/fit.h"
#include "ui/model/listrows.h"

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

namespace {

// --- the column header ---

struct headSpec {
  const char* label;
  SortCol col;
  Qt::Alignment align;
};
// In the order the header keeps its cells.
constexpr std::array<headSpec, 5> kHeads = {{
    {"!", SortSeverity, Qt::AlignHCenter},
    {"VERB", SortMethod, Qt::AlignHCenter},
    {"ST", SortStatus, Qt::AlignLeft},
    {"TIME", SortTime, Qt::AlignRight},
    {"RESOURCE", SortResource, Qt::AlignLeft},
}};

// The labels, placed where the rows below put their cells. The rows are as
// wide as the list's viewport, which a scroll bar narrows, so the labels
// follow the width they are told rather than their own.
class headRow : public QWidget {
 public:
  explicit headRow(std::function<void(SortCol)> onSort) {
    setFixedHeight(kHeadHeight);
    for (const headSpec& h : kHeads) {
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

  void fit() {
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
  int columnsWidth_ = -1;
};

class listHeader {
 public:
  explicit listHeader(std::function<void(SortCol)> onSort) : row_(new headRow(std::move(onSort))) {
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
  headRow* row_;
  surface* line_;
  surface* surf_;
};

// --- the rows ---

// What the view shows: the rows of the last refresh. Each row's texts are
// also its display text, for accessibility and for tests.
class rowModel : public QAbstractListModel {
 public:
  explicit rowModel(const Model& m) : m_(m) {}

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

// Paints one row of any kind, 28 units high, from the model as it is now.
class rowPainter : public QAbstractItemDelegate {
 public:
  rowPainter(const Model& m, const rowModel& rows, QObject* parent) : QAbstractItemDelegate(parent), m_(m), rows_(rows) {
    syncFont();
  }

  // The cell font follows the application's; re-read at each refresh.
  void syncFont() {
    QFont f = cellFont();
    if (f == font_ && zero_ > 0) return;
    font_ = f;
    fm_ = QFontMetricsF(font_);
    zero_ = fm_.horizontalAdvance(QLatin1Char('0'));
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {0, kRowHeight}; }

  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
    const Palette& pl = pal();
    const QRect r = opt.rect;
    if (opt.state & QStyle::State_Selected) {
      p->fillRect(r, qcolor(pl.accentWeak));
    } else if (opt.state & QStyle::State_MouseOver) {
      p->fillRect(r, qcolor(pl.panel3));
    }
    if ((opt.state & QStyle::State_HasFocus) && (opt.state & QStyle::State_Active)) {
      p->setPen(QPen(qcolor(pl.accent), 1));
      p->setBrush(Qt::NoBrush);
      p->drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    rowItem item;
    // A row whose flow has just left the model shows nothing until the next
    // refresh, which drops its row.
    if (!updateRow(index.row(), rows_.rows(), m_, item)) return;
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

 private:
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

    // The host and path fitted to the cell by the width of "0"; the path
    // follows the host without a gap.
    const QRect cell = c.resource;
    shownText host = item.host, path = item.path;
    if (cell.width() > 0) {
      auto [fh, fp] = fitResource(host.text, path.text, monoRunes(zero_, cell.width()));
      host.text = std::move(fh);
      path.text = std::move(fp);
    }
    const qreal hw = fm_.horizontalAdvance(qs(host.text));
    p.save();
    p.setClipRect(cell);
    text(p, QRectF(cell.left(), 0, hw + 1, h), Qt::AlignLeft, host);
    text(p, QRectF(cell.left() + hw, 0, std::max<qreal>(cell.width() - hw, 0), h), Qt::AlignLeft, path);
    p.restore();
  }

  void paintText(QPainter& p, const rowItem& item, int w, int h) const {
    int x = kStripeWidth + kPadding;
    if (item.textDot) paintDotCell(p, QRectF(x, 0, kDotCellWidth, h), {.shown = true, .color = *item.textDot});
    x += kDotCellWidth + kPadding;
    // In a list too narrow for the leading texts they are shortened, the
    // suffix first, rather than cut off at the edge.
    shownText left = item.left, suffix = item.suffix;
    const qreal avail = w - kRightGap - x;
    auto width = [&](const shownText& t) { return fm_.horizontalAdvance(qs(t.text)); };
    if (w > 0 && width(left) + kPadding + width(suffix) > avail) {
      suffix.text = elideEnd(suffix.text, monoRunes(zero_, avail - width(left) - kPadding));
      if (suffix.text.empty()) left.text = elideEnd(left.text, monoRunes(zero_, avail));
    }
    const qreal lw = width(left), sw = width(suffix);
    text(p, QRectF(x, 0, lw + 1, h), Qt::AlignLeft, left);
    const qreal sx = x + lw + kPadding;
    text(p, QRectF(sx, 0, sw + 1, h), Qt::AlignLeft, suffix);

    // The trailing text gets what the leading ones leave and is shortened in
    // its middle to that room.
    const qreal rx = sx + sw + kRightGap;
    const qreal room = std::max<qreal>(w - kRightGap - rx, 0);
    shownText right = item.right;
    if (w > 0) right.text = elideMiddle(right.text, monoRunes(zero_, room));
    text(p, QRectF(rx, 0, room, h), Qt::AlignRight, right);
  }

  const Model& m_;
  const rowModel& rows_;
  QFont font_;
  QFontMetricsF fm_{QFont()};
  qreal zero_ = 0;
};

// The list view: a press selects the row under it and nothing else ever
// changes the selection: no press beside the rows, no drag, no Ctrl-click
// takes it away.
class flowListView : public QListView {
 public:
  flowListView() {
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
  // Every row is one height, so a change that leaves the size hints alone
  // needs the rows in sight repainted and nothing more: the list view lays
  // all its rows out again on any change of data, and the item view works
  // out where each changed row stands, while the model announces a change
  // over all rows at every refresh. A row that comes into sight later is
  // painted from the model as it is then.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override {
    if (roles.isEmpty() || roles.contains(Qt::SizeHintRole) || !model()) {
      QListView::dataChanged(topLeft, bottomRight, roles);
      return;
    }
    const int top = verticalOffset();
    const int first = std::max(topLeft.row(), top / kRowHeight);
    const int last = std::min(bottomRight.row(), (top + viewport()->height()) / kRowHeight);
    if (first > last) return;
    QAbstractItemView::dataChanged(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex()), roles);
  }
};

class flowList : public flowListPane, public QObject {
 public:
  flowList(Model& m, flowListHooks hooks)
      : m_(m), hooks_(std::move(hooks)), head_([this](SortCol c) {
          if (hooks_.onSort) hooks_.onSort(c);
        }) {
    view_ = new flowListView;
    view_->setObjectName("flowList");
    rows_ = new rowModel(m_);
    rows_->setParent(view_);
    view_->setModel(rows_);
    painter_ = new rowPainter(m_, *rows_, view_);
    view_->setItemDelegate(painter_);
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
  listHeader head_;
  flowListView* view_ = nullptr;
  rowModel* rows_ = nullptr;
  rowPainter* painter_ = nullptr;
  // The row the widget highlights, or -1.
  int selected_ = -1;
  bool quiet_ = false;
};

}  // namespace

std::unique_ptr<flowListPane> newFlowList(Model& model, flowListHooks hooks) {
  return std::make_unique<flowList>(model, std::move(hooks));
}

}  // namespace pelwin::ui
