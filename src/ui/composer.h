// The request composer: one window, opened empty by "Compose…" and filled
// from the selected flow by "Replay…", that builds a request from its four
// fields and hands it on when "Send" finds nothing wrong with them.
#pragma once

#include <QString>

#include <functional>

#include "engine/client.h"

class QWidget;

namespace pelwin::ui {

class App;

// Opens a composer window (640 × 520, not modal: several may be open) and
// returns it. A fault of the fields stays in its footer and keeps it open;
// a good request closes it and goes to `onSend`.
QWidget* openReqModal(App& app, const QString& title, const QString& method, const QString& url,
                      const QString& headers, const QString& body, std::function<void(engine::Request)> onSend);

}  // namespace pelwin::ui
