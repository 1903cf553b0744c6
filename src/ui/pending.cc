// The window's actions whose windows and work are still to come: their menu
// items and chips are in place and do nothing yet. Each goes from here to
// its own file when it is built.
#include "ui/app.h"

namespace pelwin::ui {

void App::openSession() {}
void App::saveSession() {}
void App::importHAR() {}
void App::exportHAR() {}
void App::exportReport() {}
void App::exportCA() {}
void App::copyURL() {}
void App::copyCurl() {}

}  // namespace pelwin::ui
