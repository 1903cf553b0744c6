// The settings window: the form over the settings in force, checked as a
// whole on Save and handed to the desktop mode, which writes the file and
// applies what can change while the program runs. A fault keeps the window
// open with its text in the footer and changes nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

#include <fmt/format.h>

#include "sysproxy/sysproxy.h"
#include "ui/app.h"
#include "ui/chrome.h"
#include "ui/dialog.h"
#include "ui/model/settingsform.h"

namespace pelwin::ui {

namespace {

// The theme choices in the order shown; the setting is the word in lower
// case.
const QStringList kThemeChoices = {"System", "Light", "Dark"};

int themeIndex(std::string_view theme) {
  if (theme == "light") return 1;
  if (theme == "dark") return 2;
  return 0;
}

QString hostLines(const std::vector<std::string>& hosts) {
  QStringList lines;
  for (const std::string& h : hosts) lines << QString::fromStdString(h);
  return lines.join('\n');
}

// Why the on-exit removal is off where the computer cannot be routed.
std::string removeCAUnsupportedTip() {
  return "Pelwin installs no CA on this computer: " + sysproxy::errUnsupported().text();
}

}  // namespace

void App::openSettings() {
  // The form edits this copy; the window's own settings change only when a
  // save has succeeded.
  const settings::Settings opened = cfg_.Settings;

  QLineEdit* threshold = monoEntry(QString::number(opened.SlowThresholdMS), "3000");
  QLineEdit* port = monoEntry(QString::number(opened.ProxyPort), "8080");
  auto* numbers = new QWidget;
  auto* grid = new QGridLayout(numbers);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(kPadding * 2);
  grid->addWidget(field("Slow threshold (ms)", threshold), 0, 0);
  grid->addWidget(field("Proxy port (next start)", port), 0, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);

  auto* theme = new QComboBox;
  theme->addItems(kThemeChoices);
  theme->setCurrentIndex(themeIndex(opened.Theme));
  auto* redact = new QCheckBox("Redact exports by default");
  redact->setChecked(opened.RedactExports);
  auto* removeCA = new QCheckBox("Remove the CA from this computer on exit (if Pelwin installed it)");
  removeCA->setChecked(opened.RemoveCAOnExit);
  if (!systemSupported()) {
    // Kept as it is set: the settings file may travel to a computer that
    // has the integration.
    removeCA->setEnabled(false);
    removeCA->setToolTip(qs(removeCAUnsupportedTip()));
  }

  auto* hosts = new QPlainTextEdit;
  hosts->setFont(monoFont());
  hosts->setPlaceholderText("one host per line, e.g. pinned.example.com");
  hosts->setPlainText(hostLines(opened.Passthrough));
  // Host names, not prose: a long one scrolls rather than breaking.
  hosts->setLineWrapMode(QPlainTextEdit::NoWrap);
  hosts->setTabChangesFocus(true);

  QWidget* top = vbox({numbers, field("Theme", theme), redact, removeCA}, kPadding * 2);
  QWidget* body = vbox({top, {field("Passthrough hosts (tunneled, not captured)", hosts), 1}}, kPadding * 2);

  canvasText* status = modalStatus();
  QPushButton* cancel = newButton("Cancel", importance::medium, nullptr);
  QPushButton* save = newButton("Save", importance::high, nullptr);
  QWidget* w = newWindow(win_, QString::fromUtf8("Pelwin \u2014 Settings"), QSize(520, 500),
                         modalContent(body, status, {cancel, save}));
  QObject::connect(cancel, &QPushButton::clicked, w, &QWidget::close);
  QObject::connect(save, &QPushButton::clicked, w, [=, this] {
    auto s = settingsFromForm(opened, threshold->text().toStdString(), port->text().toStdString(),
                              hosts->toPlainText().toStdString(), theme->currentText().toStdString(),
                              redact->isChecked());
    if (s) {
      s->RemoveCAOnExit = removeCA->isChecked();
      if (cfg_.Apply) {
        if (auto r = cfg_.Apply(*s); !r) s = base::fail(r.error());
      }
    }
    if (!s) {
      const QString fault = QString::fromStdString(s.error().text());
      setStatus(status, fault, importance::danger);
      // A long host name cuts the line short; the whole text is a hover away.
      status->setToolTip(fault);
      return;
    }
    cfg_.Settings = *s;
    w->close();
    applyTheme();
    std::string msg = "settings saved";
    if (s->ProxyPort != opened.ProxyPort) msg += fmt::format("; proxy port {} applies at the next start", s->ProxyPort);
    // A new threshold re-ran the detectors: the report shows with their
    // findings, which are no change that came after it.
    if (s->SlowThresholdMS != opened.SlowThresholdMS) sayAfterChange(std::move(msg));
    else say(std::move(msg));
  });
  // Enter in a number entry saves, as in any form.
  for (QLineEdit* e : {threshold, port}) QObject::connect(e, &QLineEdit::returnPressed, save, &QPushButton::click);
  w->show();
}

}  // namespace pelwin::ui
