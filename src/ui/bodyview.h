// The contents of the inspector's Body, Query and Raw tabs, and the small
// texts they and the other tabs share.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "base/url.h"
#include "capture/flow.h"
#include "ui/textview.h"

class QLabel;

namespace pelwin::ui {

// A wrapped text in the placeholder colour at `points` (the text size when
// 0), such as "(empty)".
wrapText* dimText(const QString& text, double points = 0);
// A selectable monospace label, not wrapped: one cell of the query table.
QLabel* selText(const QString& text);
// A whole block of monospace text, selectable, as high as its lines.
monoView* monoBlock(std::string text);

// The Body tab: the "Hex" switch showing `hexOn` (toggling it calls
// `onHex` with the new state), then the request's and the response's body.
QWidget* bodyTab(const capture::Flow& flow, bool hexOn, std::function<void(bool)> onHex);
// One body: "(empty)", a decoded picture, or its text or hex dump, at most
// 64 KiB of it.
QWidget* bodyWidget(const capture::Message& m, bool hexOn);

// The Query tab: a table of the query's names and values.
QWidget* queryContent(const std::optional<base::Url>& url);

// The Raw tab's view: the whole exchange as text, every byte of both
// bodies, scrolled within itself. It keeps the flow, whose bodies it shows.
monoView* rawView(const capture::FlowPtr& flow);

}  // namespace pelwin::ui
