// The flow list's rows for the model's current state: flat in sort order,
// or one header per client session with visible flows and, under each
// expanded session, its visible flows and the steps of its CAS login; and
// what each row shows, cell by cell, in the palette in force.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/model/model.h"
#include "ui/model/palette.h"
#include "ui/model/rows.h"

namespace pelwin::ui {

// The steps come from all of a session's flows, not only the visible ones;
// a visible flow whose session the model does not list gets no row.
std::vector<listRow> listRows(const Model& m);

// One text of a row and its colour.
struct shownText {
  std::string text;
  Color color;

  bool operator==(const shownText&) const = default;
};

// What one row of the list shows. A flow row fills the flow layer; session
// and CAS-step rows fill the text layer. The colours are copied from the
// palette in force when the row is filled.
struct rowItem {
  bool flowLayer = true;  // else the text layer shows

  // The flow layer: the bar at the left edge (selection or highlight), the
  // marker (a hollow ring for a flow without issues, else a dot in the
  // colour of its worst one), and the VERB, ST, RESOURCE and TIME cells.
  std::optional<Color> stripe;
  std::optional<Color> dot;
  Color ring;
  shownText method, status, time;
  // The resource cell's full texts; the row fits them to its width.
  shownText host, path;

  // The text layer: a marker, a leading text and its suffix, and a
  // trailing text shortened in the middle to the room left for it; or,
  // `rightWhole` (a session's count of flows), kept whole while the row
  // can hold it, the leading texts shortened first.
  std::optional<Color> textDot;
  shownText left, suffix, right;
  bool rightWhole = false;

  bool operator==(const rowItem&) const = default;
};

// Fills `item` for row `index` of `rows`. False, with `item` untouched,
// for an index outside the rows or a flow the model no longer holds.
bool updateRow(int index, std::span<const listRow> rows, const Model& m, rowItem& item);
void updateFlowRow(rowItem& item, const capture::Flow& f, const Model& m);
void updateSessionRow(rowItem& item, std::string_view sessionID, const Model& m);
// `before` are the rows above `row`: the step's number counts the steps of
// its session among them.
void updateCASRow(rowItem& item, std::span<const listRow> before, const listRow& row);

}  // namespace pelwin::ui
