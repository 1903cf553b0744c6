#include "ui/about.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <memory>

#include "ui/app.h"
#include "ui/chrome.h"
#include "ui/dialog.h"
#include "ui/resources.h"
#include "ui/theme.h"

namespace pelwin::ui {

namespace {


// The module path the build records the toolkit's version under.
constexpr std::string_view kToolkitModule = "qt";

canvasText* centred(const QString& text, Color c, const QFont& f) {
  return new canvasText(text, c, f, Qt::AlignCenter);
}

}  // namespace

std::string buildLine(const std::optional<version::BuildInfo>& info) {
  std::string first = "Pelwin " + version::String(info);
  if (std::string qt = version::Module(kToolkitModule, info); !qt.empty()) first += " \u00B7 Qt " + qt;
  return fmt::format("{} \u00B7 {} \u00B7 {}/{}", first, version::Toolchain, version::OS, version::Arch);
}

std::string updateOfferText(std::string_view latest) {
  return fmt::format("Pelwin {} is available. You have {}.", latest, version::Semver);
}

QWidget* newAboutWindow(QWidget* owner) {
  const Palette& p = pal();
  auto* picture = new QLabel;
  const qreal dpr = owner ? owner->devicePixelRatioF() : qApp->devicePixelRatio();
  QPixmap icon = appPicture().scaled(QSize(96, 96) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  icon.setDevicePixelRatio(dpr);
  picture->setPixmap(icon);
  picture->setFixedSize(96, 96);

  auto* link = new QLabel(QString("<a href=\"%1\" style=\"color: %2; text-decoration: none;\">%3</a>")
                              .arg(qs(kSiteURL), qs(hexString(p.info)), qs(kSiteDomain)));
  link->setTextFormat(Qt::RichText);
  link->setOpenExternalLinks(true);
  link->setAlignment(Qt::AlignCenter);

  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  v->addStretch(1);
  v->addWidget(picture, 0, Qt::AlignHCenter);
  v->addWidget(centred("Pelwin", p.text, uiFont(scaledPoints(24), false, true)));
  v->addWidget(centred("Web session debugger", p.dim, uiFont(textPointSize(), false)));
  v->addWidget(padded(centred(qs("Version " + version::String()), p.text, uiFont(textPointSize(), true)), 3, 3, 0, 0));
  v->addWidget(centred("HTTP(S) debugging proxy with built-in diagnostics\nfor CAS-secured enterprise web platforms.",
                       p.dim, uiFont(textPointSize(), false)));
  v->addWidget(link, 0, Qt::AlignHCenter);
  v->addWidget(centred(qs(buildLine()), p.faint, uiFont(scaledPoints(11), false)));
  v->addStretch(1);

  canvasText* status = modalStatus();
  QPushButton* copy = newButton("Copy details", importance::medium, [status] {
    QGuiApplication::clipboard()->setText(qs(buildLine()));
    setStatus(status, "copied");
  });
  QPushButton* close = newButton("Close", importance::high, nullptr);
  QWidget* win = newWindow(owner, "About Pelwin", QSize(420, 380), modalContent(body, status, {copy, close}));
  QObject::connect(close, &QPushButton::clicked, win, &QWidget::close);
  win->setFixedSize(420, 380);
  return win;
}

QWidget* newFatalWindow(const QString& message, std::function<void()> onQuit) {
  auto* text = new QLabel(message);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPushButton* quit = newButton("Quit", importance::high, std::move(onQuit));
  QWidget* win = newWindow(nullptr, "Pelwin", QSize(440, 180), modalContent(text, modalStatus(), {quit}));
  quit->setFocus();
  return win;
}

void Fatal(const std::string& message) {
  std::unique_ptr<QApplication> own;
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "pelwin";
    static char* argv[] = {name, nullptr};
    own = std::make_unique<QApplication>(argc, argv);
  }
  QApplication::setApplicationName("Pelwin");
  QApplication::setWindowIcon(appIcon());
  ui::syncVariant();
  installTheme();
  QWidget* win = newFatalWindow(qs(message), [] { QCoreApplication::quit(); });
  win->setAttribute(Qt::WA_DeleteOnClose, false);
  win->show();
  QApplication::exec();
  delete win;
}

void App::openAbout() { newAboutWindow(win_)->show(); }

void App::showUpdateOffer(const std::string& latest) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, "Update available", qs(updateOfferText(latest)),
                              QMessageBox::NoButton, win_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* download = box->addButton("Download", QMessageBox::AcceptRole);
  box->addButton("Not now", QMessageBox::RejectRole);
  QObject::connect(box, &QMessageBox::finished, box, [box, download](int) {
    if (box->clickedButton() != download) return;
    QUrl url(qs(kDownloadURL), QUrl::StrictMode);
    if (url.isValid()) QDesktopServices::openUrl(url);
  });
  box->open();
}

}  // namespace pelwin::ui
