// The main window's panes behind small interfaces: the Flows tab's list and
// its column header, the Diagnostics tab, the Hosts tab and the inspector.
// The window makes each pane once with its factory, places its widgets, and
// hands it one Frame per refresh; a pane talks back only through the hooks
// it was made with. The placeholders below stand in for panes that draw
// nothing yet.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/model/filter.h"
#include "ui/model/model.h"
#include "ui/model/rows.h"
#include "ui/model/shared_list.h"

namespace pelwin::ui {

// What one refresh of the window draws from: the model, and the lists
// derived from it, each computed at most once per refresh, on first use.
// Lives for one refresh; a pane may keep the lists it is handed.
class Frame {
 public:
  explicit Frame(const Model& m) : m_(m) {}
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  const Model& model() const { return m_; }
  // listRows of the model.
  const SharedList<listRow>& rows();
  // IssueGroups of the model.
  const SharedList<IssueGroup>& groups();
  // Hosts of the model.
  const SharedList<HostSummary>& hosts();

 private:
  const Model& m_;
  std::optional<SharedList<listRow>> rows_;
  std::optional<SharedList<IssueGroup>> groups_;
  std::optional<SharedList<HostSummary>> hosts_;
};

// The Flows tab's list and column header.
struct flowListHooks {
  // A row that names a flow was chosen (a flow row, or a CAS step's flow).
  std::function<void(int64_t flowID)> onSelect;
  // A key typed into the list (a Qt::Key); true when the window used it, and
  // the list then leaves it alone.
  std::function<bool(int key)> onKey;
  // A column label was tapped.
  std::function<void(SortCol)> onSort;
};

class flowListPane {
 public:
  virtual ~flowListPane() = default;
  // The column header, placed above the list; null when there is none.
  virtual QWidget* header() = 0;
  virtual QWidget* list() = 0;
  // The column header in the palette in force, marking the sort.
  virtual void restyleHeader(SortCol col, bool descending) = 0;
  // Shows frame.rows().
  virtual void refresh(Frame& frame) = 0;
  // Selects row `row` of the last rows shown, as a click does: only when
  // that changes the list's selected row does its selection handler run
  // (onSelect for a row naming a flow; a session row toggles its session).
  virtual void selectRow(int row) = 0;
};

// The Diagnostics tab.
struct diagHooks {
  std::function<void(const IssueGroup&)> onGroup;
  std::function<void(const std::string& code)> onMute;
};

class diagPane {
 public:
  virtual ~diagPane() = default;
  virtual QWidget* widget() = 0;
  // Shows frame.groups().
  virtual void refresh(Frame& frame) = 0;
};

// The Hosts tab.
struct hostHooks {
  // The filter text the panel wants in force.
  std::function<void(const std::string& filter)> onFilter;
};

class hostPane {
 public:
  virtual ~hostPane() = default;
  virtual QWidget* widget() = 0;
  // Shows frame.hosts().
  virtual void refresh(Frame& frame) = 0;
};

// The right-hand pane: the model's selected flow.
class inspectorPane {
 public:
  virtual ~inspectorPane() = default;
  virtual QWidget* widget() = 0;
  virtual void refresh(Frame& frame) = 0;
};

}  // namespace pelwin::ui
