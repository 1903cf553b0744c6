// The bar along the window's bottom edge: the capture's counts and sizes,
// the unmuted error and warning counts, the window's one status message,
// and the sessions and hosts text that leads to the Hosts tab.
#pragma once

#include <functional>

namespace pelwin::ui {

class Model;
class canvasText;
class headCell;
class rule;
class surface;

class statusBar {
 public:
  // Refreshed once already.
  statusBar(const Model& model, std::function<void()> onHostsTap);
  statusBar(const statusBar&) = delete;
  statusBar& operator=(const statusBar&) = delete;

  // What the window places at its bottom edge.
  surface* surf() const { return surf_; }
  // Rewrites every text from the model, in the palette in force.
  void refresh(const Model& model);

  canvasText* left() const { return left_; }
  headCell* right() const { return right_; }
  canvasText* errGlyph() const { return errGlyph_; }
  canvasText* errCount() const { return errCount_; }
  canvasText* warnGlyph() const { return warnGlyph_; }
  canvasText* warnCount() const { return warnCount_; }
  canvasText* msg() const { return msg_; }

 private:
  surface* surf_;
  canvasText* left_;
  headCell* right_;
  canvasText *errGlyph_, *errCount_, *warnGlyph_, *warnCount_;
  canvasText* msg_;
  rule* line_;
};

}  // namespace pelwin::ui
