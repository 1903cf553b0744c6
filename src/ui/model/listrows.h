// The flow list's rows for the model's current state: flat in sort order,
// or one header per client session with visible flows and, under each
// expanded session, its visible flows and the steps of its CAS login.
#pragma once

#include <vector>

#include "ui/model/model.h"
#include "ui/model/rows.h"

namespace pelwin::ui {

// The steps come from all of a session's flows, not only the visible ones;
// a visible flow whose session the model does not list gets no row.
std::vector<listRow> listRows(const Model& m);

}  // namespace pelwin::ui
