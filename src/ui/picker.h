// Choosing a file or a folder: the platform's own dialog where Qt has one,
// opened without blocking so that the window keeps drawing, and Qt's own
// dialog when the platform's cannot be shown.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <string_view>

class QFileDialog;
class QWidget;

namespace pelwin::ui {

enum class pickKind { open = 0, save = 1, folder = 2 };

// One request: the dialog's title, the proposed name when saving, and an
// extension with its dot (".har") to filter on, or none.
struct pick {
  pickKind kind = pickKind::open;
  std::string title;
  std::string name;
  std::string ext;

  bool operator==(const pick&) const = default;
};

// How a picker ends: the chosen path, empty when the user cancelled; ok
// false when the dialog could not be shown at all.
using pickDone = std::function<void(std::string path, bool ok)>;

// The window a native dialog belongs to: `window` while it has a native
// window of its own, else none (the dialog then stands on its own, as a
// window of this process).
QWidget* nativeParent(QWidget* window);

// The platform's dialog for `p` over `owner`, opened and left running;
// `done` runs on the GUI thread when it closes. Reports failure at once,
// showing nothing, where the application turned native dialogs off.
void nativePick(QWidget* owner, const pick& p, pickDone done);

// "HAR files (*.har)" for ".har"; empty for no extension.
QString pickFilter(std::string_view ext);

// The dialog for `p`, not yet shown, deleted when closed: native where the
// platform has one unless `widgetsOnly`. Overwriting is confirmed in the
// dialog, and the filter ignores case.
QFileDialog* newFileDialog(QWidget* parent, const pick& p, bool widgetsOnly);

}  // namespace pelwin::ui
