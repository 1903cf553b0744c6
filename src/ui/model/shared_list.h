// The window keeps the snapshot's lists, and the lists it derives from them
// once per refresh, in the store's shared read-only list, so handing a list
// to every panel that asks moves a pointer, not the records.
#pragma once

#include "base/shared_list.h"

namespace pelwin::ui {

template <class T, class E = T>
using SharedList = base::SharedList<T, E>;

}  // namespace pelwin::ui
