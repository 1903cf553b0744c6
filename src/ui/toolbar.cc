// The toolbar along the window's top edge: the capture switch and the flow
// actions on the left, the filter entry in the middle, the proxy address
// and the system actions on the right.
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/app.h"
#include "ui/chrome.h"
#include "ui/theme.h"

namespace pelwin::ui {

namespace {

// Chips side by side, each centred vertically.
QWidget* chipGroup(const std::vector<QWidget*>& items) {
  auto* box = new QWidget;
  auto* l = new QHBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  for (QWidget* w : items) l->addWidget(w, 0, Qt::AlignVCenter);
  return box;
}

}  // namespace

void App::buildToolbar() {
  capToggle_ = newCaptureToggle(true, [this](bool on) {
    model_->SetCapturing(on);
    refresh();
  });
  tooltips* tips = tips_.get();
  chipButton* clear = newChipButton("delete", "Clear all flows", tips, [this] { store_->Clear(); });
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

  auto* bar = new QWidget;
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 7, 12, 7);
  row->setSpacing(0);
  row->addWidget(chipGroup({capToggle_, clear, replay, compose, bps}));
  row->addWidget(entry, 1);
  row->addWidget(chipGroup({proxyChip_, sysBtn_, caExport}));

  toolbarLine_ = new rule(&Palette::border);
  auto* whole = new QWidget;
  auto* v = new QVBoxLayout(whole);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(bar);
  v->addWidget(toolbarLine_);
  toolbar_ = newSurface(whole, palFill(&Palette::panel));
}

}  // namespace pelwin::ui
