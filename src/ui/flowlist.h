// The Flows tab's list and its column header. The list is a view over the
// rows the window computes at each refresh: flows in sort order, or client
// sessions with, under the expanded ones, their flows and the steps of
// their CAS login. Only the rows in sight are painted, each from the model
// at the moment it is painted, in the palette in force.
#pragma once

#include <QFontMetricsF>
#include <QRect>

#include <memory>
#include <string>

#include "ui/model/listrows.h"
#include "ui/panes.h"

namespace pelwin::ui {

// Where the cells of a flow row stand in a row `width` wide. The column
// header puts its labels at the same places, so each stands above its
// column.
struct flowColumns {
  QRect stripe;    // the selection and highlight bar
  QRect marker;    // the severity marker's cell
  QRect method, status;
  QRect centre;    // between the left cells and TIME: RESOURCE
  QRect resource;  // the resource texts, inside the centre
  QRect timeCell;  // TIME's cell
  QRect time;      // TIME's text, inside its cell
};
flowColumns flowColumnsAt(int width, int height);

// What a row `width` wide shows of its texts, as the list paints it: each
// fitted to its room by the width of "0" in the font `fm` measures, and
// where it begins.
struct shownResource {
  std::string host, path;
  QRect room;  // what the two may take: up to the TIME text, a gap short
};
shownResource fitFlowRow(const rowItem& item, int width, int height, const QFontMetricsF& fm);
struct shownTexts {
  std::string left, suffix, right;
  qreal leftX = 0, suffixX = 0;  // where the leading texts begin
  QRectF rightAt;                // the trailing text ends at its right edge
};
shownTexts fitTextRow(const rowItem& item, int width, int height, const QFontMetricsF& fm);

// The list and header; `hooks` hear what the user chooses.
std::unique_ptr<flowListPane> newFlowList(Model& model, flowListHooks hooks);

}  // namespace pelwin::ui
