#include "ui/inspector.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

#include "profile/platform/platform.h"
#include "ui/bodyview.h"
#include "ui/draw.h"
#include "ui/model/filter.h"
#include "ui/model/fit.h"
#include "ui/model/rows.h"
#include "ui/model/texts.h"
#include "ui/model/views.h"
#include "ui/model/waterfall.h"
#include "ui/resourcecell.h"
#include "ui/textview.h"
#include "ui/waterfall.h"

namespace pelwin::ui {
namespace {

// The room the theme leaves between the items of a box.
constexpr int kPad = 6;
constexpr int kNameChars = 19;
constexpr Color kClear{0, 0, 0, 0};

// The head line's texts: the text size less one.
double headTextSize() { return textPointSize() - 1; }

QVBoxLayout* vbox(QWidget* w, int spacing = kPad) {
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(spacing);
  return v;
}

// One header: the name in a column of its own, the value wrapped at any
// character beside it, and for the request's security context an accent
// background and a CONTEXT tag at the right.
class kvRow : public QWidget {
 public:
  kvRow(const std::string& name, const std::string& value, bool tagged) : tagged_(tagged) {
    const Palette& p = pal();
    name_ = smallText(qs(elideMiddle(name, kNameChars)), tagged ? p.accent : p.dim, true);
    name_->setParent(this);
    value_ = new wrapText(qs(elideEnd(value, kCellChars)), uiFont(captionPointSize(), true), p.text,
                          wrapText::Anywhere, true);
    value_->setParent(this);
    if (tagged) {
      tag_ = new canvasText("CONTEXT", p.accent, uiFont(captionPointSize(), false, true));
      tag_->setParent(this);
      fill_ = p.accentWeak;
    }
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
  }

  QString name() const { return name_->text(); }
  QString value() const { return value_->text(); }
  bool tagged() const { return tagged_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override {
    return std::max(name_->sizeHint().height(), value_->heightForWidth(room(w))) + 2 * kInset;
  }
  // The height of one line: the layout asks heightForWidth for the width
  // the row really gets.
  QSize minimumSizeHint() const override { return {kMinWidth, name_->sizeHint().height() + 2 * kInset}; }
  QSize sizeHint() const override {
    const int w = std::max(kMinWidth, kValueX + value_->sizeHint().width() + tagRoom());
    return {w, heightForWidth(w)};
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int nh = name_->sizeHint().height();
    name_->setGeometry(8, kInset, kNameW, nh);
    if (tag_) {
      const int tw = tag_->sizeHint().width();
      tag_->setGeometry(width() - tw - 8, kInset, tw, nh);
    }
    value_->setGeometry(kValueX, kInset, std::max(room(width()), 0), std::max(height() - 2 * kInset, 0));
  }
  void paintEvent(QPaintEvent*) override {
    if (fill_.a != 0) fillRounded(this, fill_, 5);
  }

 private:
  static constexpr int kInset = 4, kNameW = 140, kValueX = 148, kMinWidth = 228;
  int tagRoom() const { return tag_ ? 16 + tag_->sizeHint().width() : 0; }
  // Never below the room of the narrowest row, so that a long value is not
  // laid out a character a line while the row has no width yet.
  int room(int w) const { return std::max(w, kMinWidth) - kValueX - tagRoom(); }

  bool tagged_;
  canvasText* name_;
  wrapText* value_;
  canvasText* tag_ = nullptr;
  Color fill_ = kClear;
};

bool hasPseudoHeaders(const base::Header& h) {
  return std::any_of(h.fields().begin(), h.fields().end(), [](const auto& f) { return f.name.starts_with(':'); });
}

// The pairs of sortedHeaderKV, read from the fields in place: a head of
// 100 000 fields is not copied to show its first rows.
void addHeaderRows(QVBoxLayout* v, const base::Header& h, bool isRequest) {
  size_t pairs = 0, shown = 0;
  for (const base::Header::Field* f : h.sortedFields()) {
    for (const std::string& value : f->values) {
      ++pairs;
      if (shown == kTableRows) continue;
      ++shown;
      // One spelling for the security context whatever the request wrote.
      if (isRequest && platform::IsContextHeader(f->name)) v->addWidget(new kvRow("SecurityContext", value, true));
      else v->addWidget(new kvRow(f->name, value, false));
    }
  }
  if (pairs == 0) v->addWidget(dimText("(none)", captionPointSize()));
  else if (shown < pairs) v->addWidget(dimText(qs(moreRows(pairs - shown)), captionPointSize()));
}

QWidget* responseLine(const capture::Flow& f) {
  auto* w = new QWidget;
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  const Palette& p = pal();
  auto add = [&](const std::string& text, Color c) { h->addWidget(smallText(qs(text), c, true)); };
  add("Response ", p.dim);
  if (!f.Error.empty() && !responseArrived(f)) {
    add(f.Error, p.err);
    add(" \u00B7 " + fmtDur(f.Duration), p.dim);
  } else {
    const std::string line = statusLine(f.Resp);
    const std::string code = std::to_string(f.Resp.StatusCode);
    // The reason is what follows the protocol and the code, when there is one.
    std::string reason;
    if (size_t a = line.find(' '); a != std::string::npos) {
      if (size_t b = line.find(' ', a + 1); b != std::string::npos) reason = line.substr(b + 1);
    }
    std::string middle;
    if (!reason.empty()) middle += " " + reason;
    if (f.Resp.Header.has("Content-Type")) middle += fmt::format(" \u00B7 {}", f.Resp.Header.first("Content-Type"));
    middle += " \u00B7 " + humanBytes(static_cast<int64_t>(f.Resp.Body.size())) + " \u00B7 ";
    add(code, StatusColor(f.Resp.StatusCode));
    add(middle, p.dim);
    if (!f.Error.empty()) {
      // The head came, the body broke off: what arrived, then why.
      add(f.Error, p.err);
      add(" \u00B7 " + fmtDur(f.Duration), p.dim);
    } else {
      add(fmtDur(f.Duration), p.text);
    }
  }
  h->addStretch(1);
  return w;
}

// A finding as a card tinted in its severity's colour: an icon, the code,
// the detail and the hint. The title is left out; the code says it.
class issueCard : public QWidget {
 public:
  explicit issueCard(const Issue& is) {
    const Color c = SeverityColor(is.Severity);
    fill_ = tint(c, 36);
    stroke_ = tint(c, 77);
    const char* icon = is.Severity == diag::Warning ? "\u26A0" : is.Severity == diag::Error ? "\u26D4" : "\u2139";
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(12, 10, 12, 10);
    h->setSpacing(8);
    const QFont iconFont = uiFont(captionPointSize() + 1, false, true);
    auto* mark = new canvasText(icon, c, iconFont, Qt::AlignHCenter | Qt::AlignTop);
    // One width for the three icons, so that the texts of cards line up.
    const QFontMetrics fm(iconFont);
    int w = 0;
    for (const char* i : {"\u26A0", "\u26D4", "\u2139"}) w = std::max(w, fm.horizontalAdvance(QString::fromUtf8(i)));
    mark->setFixedWidth(w + 1);
    h->addWidget(mark, 0, Qt::AlignTop);
    auto* col = new QWidget;
    auto* v = vbox(col, 3);
    v->addWidget(smallText(qs(is.Code), c, true));
    v->addWidget(new wrapText(qs(is.Detail), uiFont(captionPointSize(), true), pal().text, wrapText::Words, true));
    if (!is.Hint.empty()) {
      v->addWidget(new wrapText(qs(is.Hint), uiFont(captionPointSize(), false), pal().dim, wrapText::Words, false));
    }
    h->addWidget(col, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(qcolor(stroke_), 1));
    p.setBrush(qcolor(fill_));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }

 private:
  Color fill_, stroke_;
};

QWidget* issueRow(const Issue& is) { return padded(new issueCard(is), 4, 4, 0, 0); }

// The cards of the first kTableRows issues, then how many more there are:
// a head of 100 000 cookies brings as many findings.
void addIssueRows(QVBoxLayout* v, const std::vector<Issue>& issues) {
  const size_t shown = std::min(issues.size(), kTableRows);
  for (size_t i = 0; i < shown; ++i) v->addWidget(issueRow(issues[i]));
  if (shown < issues.size()) v->addWidget(dimText(qs(moreRows(issues.size() - shown)), captionPointSize()));
}

QWidget* headersTab(const capture::Flow& f, const std::vector<Issue>& issues) {
  auto* w = new QWidget;
  QVBoxLayout* v = vbox(w);
  v->addWidget(sectLabel("Request headers"));
  if (!hasPseudoHeaders(f.Req.Header)) {
    v->addWidget(new kvRow(":method", f.Req.Method, false));
    v->addWidget(new kvRow(":path", resourceOf(f), false));
  }
  addHeaderRows(v, f.Req.Header, true);
  v->addWidget(padded(sidewaysScroll(responseLine(f)), 6, 6, 0, 0));
  if (f.Error.empty() || responseArrived(f)) {
    v->addWidget(sectLabel("Response headers"));
    addHeaderRows(v, f.Resp.Header, false);
  }
  if (std::vector<wfSeg> segs = waterfallSegs(f.Timing); !segs.empty()) v->addWidget(timingSection(segs));
  addIssueRows(v, issues);
  return w;
}

QWidget* issuesContent(const std::vector<Issue>& issues) {
  if (issues.empty()) return dimText("(no issues for this flow)");
  auto* w = new QWidget;
  QVBoxLayout* v = vbox(w);
  addIssueRows(v, issues);
  return w;
}

// A tab's page: a scroll area, both ways, over a container that holds the
// tab's one content widget at the top.
QScrollArea* tabPage(QVBoxLayout*& inner) {
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->viewport()->setAutoFillBackground(false);
  auto* box = new QWidget;
  inner = vbox(box, 0);
  inner->addStretch(1);
  area->setWidget(box);
  // The pane's panel shows through; setWidget turned the filling on.
  box->setAutoFillBackground(false);
  return area;
}

}  // namespace

canvasText* newMonoText(const QString& text) { return new canvasText(text, pal().text, monoFont()); }

// The method on a rounded chip of its own colour, lightly tinted.
class inspectorView::chip : public QWidget {
 public:
  chip() : text_(new canvasText("", kClear, uiFont(captionPointSize(), true))) {
    text_->setAlignment(Qt::AlignCenter);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(7, 2, 7, 2);
    l->addWidget(text_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  void set(const QString& method) {
    const Color c = MethodColor(method.toStdString());
    text_->setText(method);
    text_->setColor(c);
    fill_ = tint(c, 36);
    updateGeometry();
    update();
  }
  QString text() const { return text_->text(); }
  Color fill() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent*) override { fillRounded(this, fill_, 4); }

 private:
  canvasText* text_;
  Color fill_ = kClear;  // until the first flow is shown
};

inspectorView::inspectorView(Model& model) : model_(model) {
  placeholder_ = new canvasText("Select a flow to inspect it.", pal().dim, uiFont(textPointSize(), false),
                                Qt::AlignCenter);

  tabs_ = new QTabWidget;
  tabs_->setDocumentMode(true);
  const char* titles[] = {"Headers", "Body", "Query", "Raw", "Issues"};
  inners_.resize(5);
  contents_.assign(5, nullptr);
  for (int i = 0; i < 5; ++i) {
    if (i == kRaw) {
      // The Raw text scrolls within itself, so that only its lines in view
      // are laid out.
      auto* page = new QWidget;
      inners_[static_cast<size_t>(i)] = new QVBoxLayout(page);
      inners_[static_cast<size_t>(i)]->setContentsMargins(12, 10, 12, 10);
      tabs_->addTab(page, titles[i]);
    } else {
      tabs_->addTab(tabPage(inners_[static_cast<size_t>(i)]), titles[i]);
    }
  }
  QObject::connect(tabs_, &QTabWidget::currentChanged, this, [this](int i) {
    if (i == kRaw) showRaw();
  });
  strip_ = newTabStrip(tabs_);

  headLine_ = newRule(&Palette::border);
  realView_ = new QWidget;
  QVBoxLayout* rv = vbox(realView_, 0);
  rv->addWidget(padded(buildHead(), 9, 9, 12, 12));
  rv->addWidget(headLine_);
  rv->addWidget(strip_, 1);

  stack_ = new QStackedLayout(this);
  stack_->addWidget(realView_);
  stack_->addWidget(placeholder_);
  stack_->setCurrentWidget(placeholder_);
}

QWidget* inspectorView::buildHead() {
  auto* head = new QWidget;
  auto* h = new QHBoxLayout(head);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  chip_ = new chip;
  h->addWidget(chip_, 0, Qt::AlignVCenter);
  headURL_ = newResourceCell(fitLead, headTextSize());
  h->addWidget(padded(headURL_, 0, 0, 10, 10), 1);
  auto* right = new QHBoxLayout;
  // The texts bring their own blanks (" · ", " ↻ ").
  right->setSpacing(0);
  const Palette& p = pal();
  auto text = [&](Color c) {
    canvasText* t = newMonoText("");
    t->setTextFont(uiFont(headTextSize(), true));
    t->setColor(c);
    return t;
  };
  headArrow_ = text(p.dim);
  headArrow_->setText("\u2192 ");
  headStatus_ = text(p.text);
  headDur_ = text(p.dim);
  headReplay_ = text(p.dim);
  headReplay_->hide();
  for (canvasText* t : {headArrow_, headStatus_, headDur_, headReplay_}) right->addWidget(t);
  h->addLayout(right);
  return head;
}

void inspectorView::refresh(Frame& frame) {
  (void)frame;  // the selected flow and its issues come from the model itself
  Refresh();
}

std::string inspectorView::contentKey(const FlowPtr& flow, const std::vector<Issue>& issues) const {
  std::string key = fmt::format("{}|{}|{}", static_cast<const void*>(flow.get()), hexOn_ ? "true" : "false",
                                lightVariant() ? "light" : "dark");
  for (const Issue& is : issues) key.append("|").append(is.Code).append("|").append(is.Detail);
  return key;
}

void inspectorView::Refresh() {
  const FlowPtr flow = model_.Flow(model_.Selected());
  if (!flow) {
    stack_->setCurrentWidget(placeholder_);
    placeholder_->setColor(pal().dim);
    // A record that left the store is let go with its tab contents; a flow
    // selected later is built afresh.
    if (shownFlow_) {
      clearContents();
      shownFlow_.reset();
      shown_.clear();
    }
    return;
  }
  stack_->setCurrentWidget(realView_);
  const Palette& p = pal();
  const capture::Flow& f = *flow;

  chip_->set(qs(displayMethod(f)));
  headURL_->set(std::string(hostOf(f)), resourceOf(f));
  strip_->restyle();
  headLine_->restyle();
  headArrow_->setColor(p.dim);
  headDur_->setColor(p.dim);
  headReplay_->setColor(p.dim);
  if (!f.Error.empty()) {
    headStatus_->setText(qs(f.Error));
    headStatus_->setColor(StatusColor(0));
  } else {
    headStatus_->setText(QString::number(f.Resp.StatusCode));
    headStatus_->setColor(StatusColor(f.Resp.StatusCode));
  }
  headDur_->setText(qs(" \u00B7 " + fmtDur(f.Duration)));
  if (f.ReplayedFrom != 0) {
    headReplay_->setText(qs(fmt::format(" \u21BB replay of #{}", f.ReplayedFrom)));
    headReplay_->show();
  } else {
    headReplay_->setText("");
    headReplay_->hide();
  }

  const std::vector<Issue> issues = model_.FlowIssues(f.ID);
  std::string key = contentKey(flow, issues);
  if (key != shown_) {
    shown_ = std::move(key);
    shownFlow_ = flow;
    rebuild(flow, issues);
  }
  tabs_->setTabText(kIssues, issues.empty() ? QString("Issues") : QString("Issues (%1)").arg(issues.size()));
}

void inspectorView::clearContents() {
  for (QWidget*& old : contents_) {
    if (!old) continue;
    // Later, not now: the "Hex" switch that asks for a rebuild is inside
    // the old Body tab and still in its signal.
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
    old = nullptr;
  }
  raw_ = nullptr;
  rawStale_ = false;
}

void inspectorView::rebuild(const FlowPtr& flow, const std::vector<Issue>& issues) {
  ++builds_;
  clearContents();
  const capture::Flow& f = *flow;
  for (int i = 0; i < 5; ++i) {
    QWidget* content = nullptr;
    switch (i) {
      case kHeaders: content = headersTab(f, issues); break;
      case kBody: content = bodyTab(f, hexOn_, [this](bool on) { setHex(on); }); break;
      case kQuery: content = queryContent(f.Req.URL); break;
      case kRaw: continue;
      case kIssues: content = issuesContent(issues); break;
    }
    content = padded(content, 10, 10, 12, 12);
    inners_[static_cast<size_t>(i)]->insertWidget(0, content);
    contents_[static_cast<size_t>(i)] = content;
  }
  // The Raw text, which holds whole bodies, waits until its tab is shown.
  rawStale_ = true;
  if (tabs_->currentIndex() == kRaw) showRaw();
}

void inspectorView::showRaw() {
  if (!rawStale_ || !shownFlow_) return;
  rawStale_ = false;
  ++rawBuilds_;
  raw_ = rawView(shownFlow_);
  inners_[kRaw]->addWidget(raw_);
  contents_[kRaw] = raw_;
}

void inspectorView::setHex(bool on) {
  hexOn_ = on;
  Refresh();
}

bool inspectorView::showingPlaceholder() const { return stack_->currentWidget() == placeholder_; }

QString inspectorView::placeholderText() const { return placeholder_->text(); }

QWidget* inspectorView::tabContent(int tab) const { return contents_[static_cast<size_t>(tab)]; }

QString inspectorView::headMethod() const { return chip_->text(); }

QString inspectorView::headStatus() const { return headStatus_->text(); }

Color inspectorView::headStatusColor() const { return headStatus_->color(); }

QString inspectorView::headDuration() const { return headDur_->text(); }

QString inspectorView::headReplay() const { return headReplay_->isHidden() ? QString() : headReplay_->text(); }

Color inspectorView::chipFill() const { return chip_->fill(); }

std::unique_ptr<inspectorView> newInspector(Model& model) { return std::make_unique<inspectorView>(model); }

}  // namespace pelwin::ui
