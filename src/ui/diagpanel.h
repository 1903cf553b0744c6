// The Diagnostics tab: one row per issue code with its severity dot, the
// code, how many unmuted issues carry it and the check that mutes it.
// Tapping a row jumps to the code's evidence; the rows are widgets reused
// for whichever groups are in view.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ui/cells.h"
#include "ui/model/model.h"
#include "ui/model/shared_list.h"
#include "ui/panes.h"

class QCheckBox;

namespace pelwin::ui {

class diagPanel;
class virtualList;

// Fills `row` (a diagRowItem) with group `i`; a row past the groups stays
// as it was, and so does any other widget. The row's check then runs
// `onMute` with the group's code, whichever way it turns.
void updateDiagRow(int i, QWidget* row, std::span<const IssueGroup> groups,
                   const std::function<void(const std::string&)>& onMute);

// One row in view; it shows whichever group it was last filled with.
class diagRowItem : public tapRow {
 public:
  explicit diagRowItem(diagPanel* panel);

  diagPanel* panel() const { return panel_; }
  dotCell* dot() const { return dot_; }
  canvasText* code() const { return code_; }
  canvasText* count() const { return count_; }
  QCheckBox* check() const { return check_; }
  const IssueGroup& group() const { return group_; }

  friend void updateDiagRow(int i, QWidget* row, std::span<const IssueGroup> groups,
                            const std::function<void(const std::string&)>& onMute);

  void tapped() override;

 private:
  diagPanel* panel_;
  dotCell* dot_;
  canvasText *code_, *count_;
  QCheckBox* check_;
  IssueGroup group_;
  // What the check's change runs; set with each group.
  std::function<void()> onCheck_;
};
diagRowItem* newDiagRowItem(diagPanel* panel);

class diagPanel : public boxWidget, public diagPane {
 public:
  explicit diagPanel(diagHooks hooks);

  QWidget* widget() override { return this; }
  // Shows the frame's groups, or the empty state when there are none.
  void refresh(Frame& frame) override;

  virtualList* list() const { return list_; }
  canvasText* hint() const { return hint_; }
  // The rows in view, top first.
  std::vector<diagRowItem*> rows() const;
  const diagHooks& hooks() const { return hooks_; }

 private:
  diagHooks hooks_;
  virtualList* list_;
  canvasText* hint_ = nullptr;
  // The groups of the last refresh; the rows in view are filled from them
  // as the list scrolls.
  SharedList<IssueGroup> groups_;
};

// The groups come with each refresh's frame; the model is not read otherwise.
std::unique_ptr<diagPanel> newDiagPanel(Model& model, diagHooks hooks);

}  // namespace pelwin::ui
