#include "ui/diagpanel.h"

#include <QCheckBox>
#include <QHBoxLayout>

#include <fmt/format.h>

#include <utility>

#include "ui/virtuallist.h"

namespace pelwin::ui {

// --- diagRowItem ---

diagRowItem::diagRowItem(diagPanel* panel)
    : panel_(panel),
      dot_(new dotCell),
      code_(cellText(Qt::AlignLeft)),
      count_(cellText(Qt::AlignRight)),
      check_(new QCheckBox) {
  // Cut with "…" when the pane is too narrow for the longest codes.
  code_->setElide(true);
  count_->setFixedSize(48, kRowHeight);
  // A focused check would keep its focus frame while the row is reused for
  // another code, and would take the window's list keys.
  check_->setFocusPolicy(Qt::NoFocus);
  QObject::connect(check_, &QCheckBox::clicked, this, [this] {
    if (onCheck_) onCheck_();
  });

  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 6, 0);
  l->setSpacing(kCellSpacing);
  l->addWidget(dot_);
  l->addWidget(code_, 1);
  l->addWidget(count_);
  l->addWidget(check_);
}

void diagRowItem::tapped() {
  if (panel_ && panel_->hooks().onGroup) panel_->hooks().onGroup(group_);
}

diagRowItem* newDiagRowItem(diagPanel* panel) { return new diagRowItem(panel); }

void updateDiagRow(int i, QWidget* row, std::span<const IssueGroup> groups,
                   const std::function<void(const std::string&)>& onMute) {
  auto* r = dynamic_cast<diagRowItem*>(row);
  if (!r || i < 0 || static_cast<size_t>(i) >= groups.size()) return;
  const IssueGroup& g = groups[static_cast<size_t>(i)];
  const Palette& p = pal();
  r->group_ = g;
  const Color c = SeverityColor(g.Severity);
  if (g.Count > 0) r->dot_->setDot(c);
  else r->dot_->hideDot();
  r->code_->setText(qs(g.Code));
  r->code_->setColor(g.Muted ? p.faint : c);
  r->count_->setText(qs(fmt::format("\u00D7{}", g.Count)));
  r->count_->setColor(p.dim);
  // Setting the state runs no change action: only a click does.
  r->check_->setChecked(!g.Muted);
  r->onCheck_ = [onMute, code = g.Code] {
    if (onMute) onMute(code);
  };
  r->restyle();
}

// --- diagPanel ---

diagPanel::diagPanel(diagHooks hooks) : hooks_(std::move(hooks)) {
  list_ = new virtualList(kRowHeight, 152,
                          {
                              .length = [this] { return static_cast<int>(groups_.size()); },
                              .create = [this] { return newDiagRowItem(this); },
                              .update = [this](int i, QWidget* row) { updateDiagRow(i, row, groups_, hooks_.onMute); },
                          });
  hint_ = overlayHint(this, list_, "No issues.");
}

void diagPanel::refresh(Frame& frame) {
  groups_ = frame.groups();
  showHint(hint_, groups_.empty());
  list_->refresh();
}

std::vector<diagRowItem*> diagPanel::rows() const {
  std::vector<diagRowItem*> out;
  for (QWidget* w : list_->shownRows()) out.push_back(static_cast<diagRowItem*>(w));
  return out;
}

std::unique_ptr<diagPanel> newDiagPanel(Model&, diagHooks hooks) {
  return std::make_unique<diagPanel>(std::move(hooks));
}

}  // namespace pelwin::ui
