#include "ui/resources.h"

#include <QtGlobal>

// A resource compiled into a static library is linked only when something
// names its initialiser, which must be declared outside any namespace.
static void initResources() {
  static const bool done = [] {
    Q_INIT_RESOURCE(pelwin);
    return true;
  }();
  (void)done;
}

namespace pelwin::ui {

QIcon appIcon() {
  initResources();
  return QIcon(kIconResource);
}

QPixmap appPicture() {
  initResources();
  return QPixmap(kIconResource);
}

}  // namespace pelwin::ui
