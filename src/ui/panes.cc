#include "ui/panes.h"

#include <utility>

#include "ui/model/listrows.h"

namespace pelwin::ui {

const SharedList<listRow>& Frame::rows() {
  if (!rows_) rows_ = SharedList<listRow>(listRows(m_));
  return *rows_;
}

const SharedList<IssueGroup>& Frame::groups() {
  if (!groups_) groups_ = SharedList<IssueGroup>(m_.IssueGroups());
  return *groups_;
}

const SharedList<HostSummary>& Frame::hosts() {
  if (!hosts_) hosts_ = SharedList<HostSummary>(m_.Hosts());
  return *hosts_;
}

namespace {

class emptyList : public flowListPane {
 public:
  explicit emptyList(flowListHooks hooks) : hooks_(std::move(hooks)), list_(new QWidget) {}

  QWidget* header() override { return nullptr; }
  QWidget* list() override { return list_; }
  void restyleHeader(SortCol, bool) override {}
  void refresh(Frame& frame) override { rows_ = frame.rows(); }
  void selectRow(int row) override {
    if (row < 0 || static_cast<size_t>(row) >= rows_.size() || row == selected_) return;
    selected_ = row;
    const listRow& r = rows_[static_cast<size_t>(row)];
    int64_t id = r.kind == rowFlow ? r.flowID : r.kind == rowCASStep ? r.step.FlowID : 0;
    if (id != 0 && hooks_.onSelect) hooks_.onSelect(id);
  }

 private:
  flowListHooks hooks_;
  QWidget* list_;
  SharedList<listRow> rows_;
  int selected_ = -1;
};

// One empty widget for a pane that shows nothing yet.
template <class Pane>
class emptyPane : public Pane {
 public:
  emptyPane() : w_(new QWidget) {}
  QWidget* widget() override { return w_; }
  void refresh(Frame&) override {}

 private:
  QWidget* w_;
};

}  // namespace

std::unique_ptr<flowListPane> newFlowListPlaceholder(Model&, flowListHooks hooks) {
  return std::make_unique<emptyList>(std::move(hooks));
}

std::unique_ptr<diagPane> newDiagPlaceholder(Model&, diagHooks) { return std::make_unique<emptyPane<diagPane>>(); }

std::unique_ptr<hostPane> newHostPlaceholder(Model&, hostHooks) { return std::make_unique<emptyPane<hostPane>>(); }

std::unique_ptr<inspectorPane> newInspectorPlaceholder(Model&) {
  return std::make_unique<emptyPane<inspectorPane>>();
}

}  // namespace pelwin::ui
