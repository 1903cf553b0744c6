// The frame every secondary window shares: a padded body over a footer band
// with a status line on the left and the buttons on the right, the main
// button last; and its two small companions, a titled field and a monospace
// entry.
#pragma once

#include <QSize>
#include <QString>

#include <functional>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace pelwin::ui {

class canvasText;

// How much a button or a status text stands out: low is a bare text
// button, high the accent-coloured main button, danger an error.
enum class importance { low, medium, high, danger };

// The footer's status line: empty, cut with an ellipsis when too long.
canvasText* modalStatus();
// Sets the status line's text, in the error colour for danger.
void setStatus(canvasText* status, const QString& text, importance imp = importance::medium);

// The body padded 12 above and below and 14 at the sides on panel, over the
// footer: a border rule, then the status and the buttons in the given order
// on panel2, padded 8 and 12. The colours are those in force now and stay.
QWidget* modalContent(QWidget* body, canvasText* status, const std::vector<QPushButton*>& buttons);

// A section label over `w`, which takes the rest of the height.
QWidget* field(const QString& title, QWidget* w);

// A single-line entry in monospace with a placeholder, holding `text`. A
// layout never makes it too narrow for its placeholder.
QLineEdit* monoEntry(const QString& text, const QString& placeholder);
// The multi-line form of monoEntry.
QPlainTextEdit* monoArea(const QString& text, const QString& placeholder);

QPushButton* newButton(const QString& text, importance imp, std::function<void()> onTap);

// An ordinary top-level window owned by `owner` (it goes when the owner
// goes), titled and sized as given, holding `content`, deleted when closed.
// Not modal. The caller shows it.
QWidget* newWindow(QWidget* owner, const QString& title, QSize size, QWidget* content);

// The question before flows are deleted or replaced, window-modal over
// `owner` and open without blocking; onYes runs once Yes is chosen. No is
// the default and the escape: Return, Enter and Escape answer No, so a
// stray key loses nothing. Yes takes a click, Space on it, or its key Y.
void askBeforeLosingFlows(QWidget* owner, const QString& title, const QString& text, std::function<void()> onYes);

// Runs `f` whenever `win` closes, by close() or from its title bar, before
// it is hidden. Not when it is destroyed without closing (with its owner).
void onClose(QWidget* win, std::function<void()> f);

}  // namespace pelwin::ui
