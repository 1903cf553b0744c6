#include "ui/panes.h"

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

}  // namespace pelwin::ui
