// The Hosts tab: one row per host of the capture with its severity dot, its
// name fitted to the row, its failures, its flow count and the eye that
// hides or shows it. The panel keeps no state of its own: a host is shown
// alone or hidden because the filter text says so, and the panel's taps
// hand a rewritten filter text to the window.
#pragma once

#include <QWidget>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ui/cells.h"
#include "ui/model/model.h"
#include "ui/model/shared_list.h"
#include "ui/panes.h"

namespace pelwin::ui {

class hostPanel;
class virtualList;

// Fills `row` (a hostRowItem) with host `i` under `filter`; a row past the
// hosts stays as it was, and so does any other widget.
void updateHostRow(int i, QWidget* row, std::span<const HostSummary> hosts, std::string_view filter);

// One row in view; it shows whichever host it was last filled with.
class hostRowItem : public tapRow {
 public:
  explicit hostRowItem(hostPanel* panel);

  hostPanel* panel() const { return panel_; }
  dotCell* dot() const { return dot_; }
  resourceCell* host() const { return host_; }
  canvasText* errs() const { return errs_; }
  canvasText* count() const { return count_; }
  iconTap* eye() const { return eye_; }
  // The host shown; empty until the row is first filled.
  const std::string& name() const { return name_; }

  friend void updateHostRow(int i, QWidget* row, std::span<const HostSummary> hosts, std::string_view filter);

  void tapped() override;

 private:
  void eyeTapped();

  hostPanel* panel_;
  dotCell* dot_;
  resourceCell* host_;
  canvasText *errs_, *count_;
  iconTap* eye_;
  std::string name_;
};
hostRowItem* newHostRowItem(hostPanel* panel);

class hostPanel : public boxWidget, public hostPane {
 public:
  hostPanel(Model& model, hostHooks hooks);

  QWidget* widget() override { return this; }
  // Shows the frame's hosts under the model's filter, or the empty state.
  void refresh(Frame& frame) override;

  virtualList* list() const { return list_; }
  canvasText* hint() const { return hint_; }
  canvasText* help() const { return help_; }
  // The rows in view, top first.
  std::vector<hostRowItem*> rows() const;
  // A tap's new filter text, handed to the window.
  void requestFilter(const std::string& filter) const;
  Model& model() const { return m_; }

 private:
  Model& m_;
  hostHooks hooks_;
  virtualList* list_;
  canvasText *help_, *hint_ = nullptr;
  // The hosts and filter of the last refresh; the rows in view are filled
  // from them as the list scrolls.
  SharedList<HostSummary> hosts_;
  std::string filter_;
};

std::unique_ptr<hostPanel> newHostPanel(Model& model, hostHooks hooks);

}  // namespace pelwin::ui
