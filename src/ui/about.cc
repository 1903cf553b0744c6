#include "ui/about.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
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

// A label that wraps at word boundaries and, where a word is wider than
// the line (a long path in an error), inside the word, so that the text
// never widens its window. QLabel can only wrap at word boundaries and asks
// for the width of its longest word.
class wrapLabel : public QLabel {
 public:
  explicit wrapLabel(const QString& text) : QLabel(text) {
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return layOut(w, nullptr); }
  QSize sizeHint() const override {
    const int w = fontMetrics().averageCharWidth() * 60;
    return {w, heightForWidth(w)};
  }
  QSize minimumSizeHint() const override {
    const int w = fontMetrics().averageCharWidth() * 8;
    return {w, fontMetrics().height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    layOut(contentsRect().width(), &p);
  }

 private:
  // The height of the text laid out `width` wide; drawn with `p` when given.
  int layOut(int width, QPainter* p) const {
    QString t = text();
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(t, font());
    QTextOption opt(alignment());
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    const QFontMetricsF fm(font());
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(std::max(1, width));
      line.setPosition(QPointF(0, y));
      y += fm.lineSpacing();
    }
    layout.endLayout();
    if (p) layout.draw(p, contentsRect().topLeft());
    return static_cast<int>(std::ceil(y));
  }
};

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
  auto* text = new wrapLabel(message);
  QPushButton* quit = newButton("Quit", importance::high, std::move(onQuit));
  QWidget* win = newWindow(nullptr, "Pelwin", QSize(440, 180), modalContent(text, modalStatus(), {quit}));
  // A message with more lines than the height holds makes the window
  // taller, never wider: the advice at its end stays readable.
  if (const int h = win->heightForWidth(440); h > 180) win->resize(440, h);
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
