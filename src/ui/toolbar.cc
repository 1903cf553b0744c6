// The toolbar along the window's top edge: the capture switch and the flow
// actions on the left, the filter entry in the middle, the proxy address
// and the system actions on the right.
#include <QLineEdit>

#include "ui/app.h"
#include "ui/chrome.h"
#include "ui/theme.h"

namespace pelwin::ui {

namespace {

// Chips side by side, each centred vertically.
QWidget* chipGroup(const std::vector<QWidget*>& items) {
  std::vector<cell> cells;
  for (QWidget* w : items) cells.emplace_back(w, 0, Qt::AlignVCenter);
  return hbox(cells, 8);
}

}  // namespace

void App::buildToolbar() {
  capToggle_ = newCaptureToggle(true, [this](bool on) {
    model_->SetCapturing(on);
    refresh();
  });
  tooltips* tips = tips_.get();
  chipButton* clear = newChipButton("delete", "Clear all flows", tips, [this] {
    store_->Clear();
    flowsDropped();
  });
  chipButton* replay = newChipButton("mediaReplay", "Replay the selected flow", tips, [this] { doReplay(); });
  chipButton* compose = newChipButton("documentCreate", "Compose a request", tips, [this] { doCompose(); });
  chipButton* bps = newChipButton("mediaPause", "Breakpoints", tips, [this] { openBpManager(); });

  filter_ = new QLineEdit;
  filter_->setPlaceholderText("host:*.example.com  status:>=400");
  filter_->setFont(monoFont());
  filter_->setClearButtonEnabled(false);
  QObject::connect(filter_, &QLineEdit::textChanged, filter_, [this](const QString& text) {
    model_->SetFilter(text.toStdString());
    refresh();
  });
  QWidget* entry = padded(filter_, 0, 0, 8, 8);
  compactTheme(entry);

  proxyChip_ = newProxyChip(QString::fromStdString(model_->ProxyAddr()));
  sysBtn_ = newChipButton("computer", "Route this computer through Pelwin (installs the CA, sets the system proxy)", tips,
                          [this] { toggleSystem(); });
  chipButton* caExport = newChipButton("download", "Export the CA certificate", tips, [this] { exportCA(); });
  chips_ = {clear, replay, compose, bps, sysBtn_, caExport};

  QWidget* bar = padded(hbox({chipGroup({capToggle_, clear, replay, compose, bps}), {entry, 1},
                              chipGroup({proxyChip_, sysBtn_, caExport})}),
                        7, 7, 12, 12);
  toolbarLine_ = newRule(&Palette::border);
  QWidget* whole = vbox({bar, toolbarLine_});
  toolbar_ = newSurface(whole, palFill(&Palette::panel));
}

}  // namespace pelwin::ui
