#include "ui/picker.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QWindow>

#include <utility>

#include "base/strings.h"
#include "ui/chrome.h"

namespace pelwin::ui {

namespace {


std::string firstPath(QFileDialog* d) {
  const QStringList files = d->selectedFiles();
  return files.isEmpty() ? std::string() : files.front().toStdString();
}

}  // namespace

QWidget* nativeParent(QWidget* window) {
  if (window && window->windowHandle() && window->internalWinId() != 0) return window;
  return nullptr;
}

QString pickFilter(std::string_view ext) {
  if (ext.empty()) return {};
  std::string_view bare = ext.starts_with('.') ? ext.substr(1) : ext;
  return qs(base::toUpper(bare) + " files (*" + std::string(ext) + ")");
}

QFileDialog* newFileDialog(QWidget* parent, const pick& p, bool widgetsOnly) {
  auto* d = new QFileDialog(parent, qs(p.title));
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setOption(QFileDialog::DontUseNativeDialog, widgetsOnly);
  switch (p.kind) {
    case pickKind::folder:
      d->setFileMode(QFileDialog::Directory);
      d->setOption(QFileDialog::ShowDirsOnly, true);
      return d;
    case pickKind::save:
      d->setAcceptMode(QFileDialog::AcceptSave);
      d->setFileMode(QFileDialog::AnyFile);
      d->setOption(QFileDialog::DontConfirmOverwrite, false);
      if (!p.name.empty()) d->selectFile(qs(p.name));
      break;
    case pickKind::open:
      d->setAcceptMode(QFileDialog::AcceptOpen);
      d->setFileMode(QFileDialog::ExistingFile);
      break;
  }
  if (!p.ext.empty()) {
    d->setNameFilter(pickFilter(p.ext));
    // "x.HAR" is a HAR file too.
    d->setFilter(d->filter() & ~QDir::CaseSensitive);
  }
  return d;
}

void nativePick(QWidget* owner, const pick& p, pickDone done) {
  if (QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs)) {
    done({}, false);
    return;
  }
  QFileDialog* d = newFileDialog(owner, p, false);
  QObject::connect(d, &QFileDialog::finished, d, [d, done = std::move(done)](int result) {
    done(result == QDialog::Accepted ? firstPath(d) : std::string(), true);
  });
  d->open();
}

}  // namespace pelwin::ui
