// The window's actions whose windows and work are still to come: their menu
// items and chips are in place and do nothing yet. Each goes from here to
// its own file when it is built.
#include "ui/app.h"

namespace pelwin::ui {

void App::openSettings() {}
void App::doReplay() {}
void App::doCompose() {}
void App::openBpManager() {}
void App::toggleSystem() {}
void App::removeCAAction() {}

}  // namespace pelwin::ui
