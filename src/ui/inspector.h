// The right-hand pane of the main window: the selected flow's head line
// (method, URL, status, duration, replay origin) over five tabs, "Headers",
// "Body", "Query", "Raw" and "Issues"; without a selected flow only a hint.
//
// The head line is rewritten on every refresh. The tab contents, which may
// hold large bodies, are built again only when the content key changes: a
// different flow record, the "Hex" switch, the palette, or the flow's
// issues. The Raw tab, whose text covers whole bodies, is built only while
// it is the tab shown.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "ui/chrome.h"
#include "ui/model/model.h"
#include "ui/panes.h"

class QStackedLayout;
class QTabWidget;
class QVBoxLayout;

namespace pelwin::ui {

class monoView;
class resourceCell;

// A text in the text colour at the text size, monospace.
canvasText* newMonoText(const QString& text);

class inspectorView : public boxWidget, public inspectorPane {
 public:
  enum Tab : int { kHeaders = 0, kBody = 1, kQuery = 2, kRaw = 3, kIssues = 4 };

  explicit inspectorView(Model& model);

  QWidget* widget() override { return this; }
  // The window's refresh.
  void refresh(Frame& frame) override;
  // Brings the pane up to date with the model's selected flow.
  void Refresh();

  // What the tabs show, as one text: the flow record, the hex switch, the
  // palette and the flow's issues.
  std::string contentKey(const FlowPtr& flow, const std::vector<Issue>& issues) const;

  bool hexOn() const { return hexOn_; }
  // The Body tab's switch: sets the flag and refreshes.
  void setHex(bool on);

  // --- what the pane shows, for the window's tests and renders ---
  bool showingPlaceholder() const;
  QString placeholderText() const;
  QTabWidget* tabs() const { return tabs_; }
  // The current content of a tab; null for a Raw tab not built.
  QWidget* tabContent(int tab) const;
  monoView* rawText() const { return raw_; }
  // How often the tab contents were built, and the Raw tab's text.
  int builds() const { return builds_; }
  int rawBuilds() const { return rawBuilds_; }
  QString headMethod() const;
  QString headStatus() const;
  Color headStatusColor() const;
  QString headDuration() const;
  // Empty while hidden.
  QString headReplay() const;
  resourceCell* headURL() const { return headURL_; }
  Color chipFill() const;

 private:
  class chip;

  QWidget* buildHead();
  void rebuild(const FlowPtr& flow, const std::vector<Issue>& issues);
  void clearContents();
  void showRaw();

  Model& model_;
  QStackedLayout* stack_ = nullptr;
  canvasText* placeholder_ = nullptr;
  QWidget* realView_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  tabStrip* strip_ = nullptr;
  surface* headLine_ = nullptr;
  chip* chip_ = nullptr;
  resourceCell* headURL_ = nullptr;
  canvasText *headArrow_ = nullptr, *headStatus_ = nullptr, *headDur_ = nullptr, *headReplay_ = nullptr;
  // The container of each tab's one content widget.
  std::vector<QVBoxLayout*> inners_;
  std::vector<QWidget*> contents_;
  monoView* raw_ = nullptr;
  bool rawStale_ = false;
  bool hexOn_ = false;
  std::string shown_;
  // The record the tabs show, held so that its address, part of the key,
  // cannot be taken by another record while the key is compared with.
  FlowPtr shownFlow_;
  int builds_ = 0, rawBuilds_ = 0;
};

std::unique_ptr<inspectorView> newInspector(Model& model);

}  // namespace pelwin::ui
