#include "ui/hostpanel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <utility>

#include "ui/model/fit.h"
#include "ui/model/hostfilter.h"
#include "ui/virtuallist.h"

namespace pelwin::ui {

namespace {


// The host name is the cell's main text, cut in the middle so that both
// the name's start and its domain and port stay.
std::pair<std::string, std::string> fitHostName(std::string_view, std::string_view name, int budget) {
  return {std::string(), elideMiddle(name, budget)};
}

constexpr int kShownAlone = 1, kHidden = 2;

}  // namespace

// --- hostRowItem ---

hostRowItem::hostRowItem(hostPanel* panel)
    : panel_(panel),
      dot_(new dotCell),
      host_(newResourceCell(fitHostName, captionPointSize())),
      errs_(cellText(Qt::AlignRight)),
      count_(cellText(Qt::AlignRight)),
      eye_(newIconTap("visibilityOff", [this] { eyeTapped(); })) {
  errs_->setFixedSize(72, kRowHeight);
  count_->setFixedSize(48, kRowHeight);
  auto* stripe = new QWidget;
  stripe->setFixedSize(3, kRowHeight);

  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(kCellSpacing);
  l->addWidget(stripe);
  l->addWidget(dot_);
  l->addWidget(padded(host_, 0, 0, 4, 0), 1);
  l->addWidget(errs_);
  l->addWidget(count_);
  l->addWidget(padded(eye_, 0, 0, 6, 6), 0, Qt::AlignVCenter);
}

void hostRowItem::tapped() {
  if (panel_ && !name_.empty()) panel_->requestFilter(onlyHost(panel_->model().Filter(), name_));
}

void hostRowItem::eyeTapped() {
  if (panel_ && !name_.empty()) panel_->requestFilter(toggleHideHost(panel_->model().Filter(), name_));
}

hostRowItem* newHostRowItem(hostPanel* panel) { return new hostRowItem(panel); }

void updateHostRow(int i, QWidget* row, std::span<const HostSummary> hosts, std::string_view filter) {
  auto* r = dynamic_cast<hostRowItem*>(row);
  if (!r || i < 0 || static_cast<size_t>(i) >= hosts.size()) return;
  const HostSummary& h = hosts[static_cast<size_t>(i)];
  const Palette& p = pal();
  r->name_ = h.Host;
  if (h.Issues) r->dot_->setDot(SeverityColor(h.Severity));
  else r->dot_->hideDot();
  r->host_->set("", h.Host);
  r->errs_->setText(h.Errors > 0 ? qs(fmt::format("{} failed", h.Errors)) : QString());
  r->errs_->setColor(p.err);
  r->count_->setText(qs(fmt::format("\u00D7{}", h.Flows)));
  r->count_->setColor(p.dim);
  r->eye_->setIcon("visibilityOff", "Hide this host");
  switch (hostState(filter, h.Host)) {
    case kShownAlone:
      r->host_->setPathColor(p.accent);
      break;
    case kHidden:
      r->host_->setPathColor(p.faint);
      r->count_->setColor(p.faint);
      r->errs_->setColor(p.faint);
      r->eye_->setIcon("visibility", "Show this host again");
      break;
    default:
      break;
  }
  r->restyle();
}

// --- hostPanel ---

hostPanel::hostPanel(Model& model, hostHooks hooks)
    : m_(model),
      hooks_(std::move(hooks)),
      help_(new canvasText("Click a host to show only its traffic, again to show all.", pal().dim,
                           uiFont(captionPointSize(), false))) {
  list_ = new virtualList(kRowHeight, 152,
                          {
                              .length = [this] { return static_cast<int>(hosts_.size()); },
                              .create = [this] { return newHostRowItem(this); },
                              .update = [this](int i, QWidget* row) { updateHostRow(i, row, hosts_, filter_); },
                          });
  help_->setElide(true);

  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(padded(help_, 6, 6, 10, 10));
  v->addWidget(list_, 1);
  hint_ = overlayHint(this, body, "No hosts yet.");
}

void hostPanel::refresh(Frame& frame) {
  hosts_ = frame.hosts();
  filter_ = frame.model().Filter();
  showHint(hint_, hosts_.empty());
  help_->setColor(pal().dim);
  list_->refresh();
}

void hostPanel::requestFilter(const std::string& filter) const {
  if (hooks_.onFilter) hooks_.onFilter(filter);
}

std::vector<hostRowItem*> hostPanel::rows() const {
  std::vector<hostRowItem*> out;
  for (QWidget* w : list_->shownRows()) out.push_back(static_cast<hostRowItem*>(w));
  return out;
}

std::unique_ptr<hostPanel> newHostPanel(Model& model, hostHooks hooks) {
  return std::make_unique<hostPanel>(model, std::move(hooks));
}

}  // namespace pelwin::ui
