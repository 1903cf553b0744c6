#include "ui/app.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <time.h>

#include <chrono>
#include <utility>

#include "profile/platform/platform.h"
#include "ui/chrome.h"
#include "ui/diagpanel.h"
#include "ui/dialog.h"
#include "ui/flowlist.h"
#include "ui/hostpanel.h"
#include "ui/inspector.h"
#include "ui/model/listrows.h"
#include "ui/model/texts.h"
#include "ui/post.h"
#include "ui/resources.h"
#include "ui/statusbar.h"
#include "ui/theme.h"
#include "ui/tooltips.h"

namespace pelwin::ui {

struct App::hub {
  // Set on the GUI thread only; null once the window is gone, so that jobs
  // posted before then find nothing to do.
  App* app = nullptr;
  // A refresh job is queued and has not yet taken its snapshot.
  std::atomic<bool> refreshPending{false};
  // When the last frame of the store's changes began, the GUI thread's
  // own CPU time then, and the least time from it to the next frame; GUI
  // thread only.
  std::chrono::steady_clock::time_point lastFrame;
  std::chrono::nanoseconds lastFrameCPU{0};
  std::chrono::nanoseconds gap{kFrameInterval};
};

namespace {


constexpr std::string_view kLoopPrefix = "loop/";

// The CPU time the calling thread has used.
std::chrono::nanoseconds threadCPU() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The main window: the window's keys that no child took, and the end of
// the event loop when the user closes it.
class mainWindow : public QMainWindow {
 public:
  explicit mainWindow(std::function<bool(int)> onKey) : onKey_(std::move(onKey)) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (onKey_ && onKey_(e->key())) {
      e->accept();
      return;
    }
    QMainWindow::keyPressEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    QMainWindow::closeEvent(e);
    if (e->isAccepted()) QCoreApplication::quit();
  }

 private:
  std::function<bool(int)> onKey_;
};

}  // namespace

jumpTarget jumpOps(const IssueGroup& g) {
  const Issue& s = g.Sample;
  if (s.FlowID != 0) return {.flowID = s.FlowID};
  if (s.Key.starts_with(kLoopPrefix)) return {.sessionID = s.SessionID, .loopKey = s.Key.substr(kLoopPrefix.size())};
  return {.sessionID = s.SessionID};
}

std::unique_ptr<App> App::New(std::shared_ptr<store::Store> store, std::string proxyAddr,
                              std::shared_ptr<engine::Client> client, std::shared_ptr<bp::Registry> reg) {
  std::unique_ptr<App> a(new App);
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "pelwin";
    static char* argv[] = {name, nullptr};
    a->ownApp_ = std::make_unique<QApplication>(argc, argv);
  }
  a->guiApp_ = qobject_cast<QApplication*>(QCoreApplication::instance());
  QApplication::setApplicationName("Pelwin");
  QApplication::setWindowIcon(appIcon());
  // Every widget is made in the variant in force.
  ui::syncVariant();
  installTheme();

  a->store_ = std::move(store);
  a->client_ = std::move(client);
  a->reg_ = std::move(reg);
  a->model_ = NewModel(proxyAddr);
  a->hub_ = std::make_shared<hub>();
  a->hub_->app = a.get();
  a->build();

  // Last, once the window's content is set.
  std::shared_ptr<hub> h = a->hub_;
  watchSystemTheme([h] {
    if (h->app) h->app->refresh();
  });
  if (a->reg_) {
    // On the paused message's connection task, which blocks once this has
    // returned.
    auto onBreakpointHit = [h](const std::shared_ptr<bp::Hit>& hit) {
      // A hit that finds no window to go to must not stay paused.
      if (!post([h, hit] {
            if (h->app) h->app->enqueueHit(hit);
            else hit->Continue(std::nullopt);
          })) {
        hit->Continue(std::nullopt);
      }
    };
    a->reg_->OnHit(onBreakpointHit);
  }
  a->store_->OnChange([h] {
    if (h->refreshPending.exchange(true)) return;
    if (!post([h] {
          if (h->app) h->app->refreshJob();
          else h->refreshPending.store(false);
        })) {
      h->refreshPending.store(false);
    }
  });
  return a;
}

App::~App() {
  if (hub_) hub_->app = nullptr;
  // Paused messages would wait for a window that is going away.
  for (pendingHit& p : pendingHits_.items) {
    if (!p.done) p.h->Continue(std::nullopt);
  }
  pendingHits_.items.clear();
  // The panes first: they may be widgets of the window themselves. Their
  // tabs go with them, and no panel is brought up to date on the way.
  diagStale_ = hostsStale_ = false;
  flowList_.reset();
  diagPanel_.reset();
  hostPanel_.reset();
  inspector_.reset();
  tips_.reset();
  delete win_;
}

void App::build() {
  win_ = new mainWindow([this](int key) { return listKey(key); });
  win_->setWindowTitle(qs(kWindowTitle));
  win_->resize(1160, 720);

  auto* root = new QWidget;
  // The tooltip layer before the toolbar, whose chips use it.
  tips_ = std::make_unique<tooltips>(root);
  buildToolbar();
  status_ = std::make_unique<statusBar>(*model_, [this] { flowTabs_->setCurrentIndex(kHostsTab); });
  statusTimer_ = new QTimer(win_);
  statusTimer_->setSingleShot(true);
  QObject::connect(statusTimer_, &QTimer::timeout, win_, [this] {
    status_->refresh(*model_);
    followStatus();
  });

  flowList_ = newFlowList(*model_, {
                                                  .onSelect = [this](int64_t id) { onListSelect(id); },
                                                  .onKey = [this](int key) { return listKey(key); },
                                                  .onSort =
                                                      [this](SortCol c) {
                                                        model_->CycleSort(c);
                                                        refresh();
                                                      },
                                              });
  diagPanel_ = newDiagPanel(*model_, {
                                         .onGroup = [this](const IssueGroup& g) { onDiagGroup(g); },
                                         .onMute = [this](const std::string& code) { onMute(code); },
                                     });
  hostPanel_ = newHostPanel(*model_, {.onFilter = [this](const std::string& f) { setFilter(f); }});
  inspector_ = newInspector(*model_);

  flowTabs_ = new QTabWidget;
  flowTabs_->setDocumentMode(true);
  // In a pane narrower than the three titles they are shortened with "…",
  // not cut off behind scroll arrows.
  flowTabs_->setElideMode(Qt::ElideRight);
  flowTabs_->setUsesScrollButtons(false);
  flowTabs_->addTab(buildFlowsTab(), "Flows");
  flowTabs_->addTab(diagPanel_->widget(), "Diagnostics");
  flowTabs_->addTab(hostPanel_->widget(), "Hosts");
  QObject::connect(flowTabs_, &QTabWidget::currentChanged, flowTabs_, [this](int) { refreshStalePanels(); });
  flowStrip_ = newTabStrip(flowTabs_);

  surface* left = newSurface(flowStrip_, palFill(&Palette::panel));
  surface* right = newSurface(inspector_->widget(), palFill(&Palette::panel));
  panels_ = {left, right};
  split_ = new QSplitter(Qt::Horizontal);
  split_->addWidget(left);
  split_->addWidget(right);
  split_->setChildrenCollapsible(false);
  split_->setStretchFactor(0, 35);
  split_->setStretchFactor(1, 65);
  split_->setSizes({350, 650});

  auto* l = new QVBoxLayout(root);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  l->addWidget(toolbar_);
  l->addWidget(split_, 1);
  l->addWidget(status_->surf());
  win_->setCentralWidget(root);
  // The window opens with nothing focused that shows it; its keys still
  // reach the window.
  root->setFocusPolicy(Qt::ClickFocus);
  root->setFocus();

  buildMenus();
  syncSystem();
}

QWidget* App::buildFlowsTab() {
  groupCheck_ = new QCheckBox("group by session");
  QObject::connect(groupCheck_, &QCheckBox::toggled, groupCheck_, [this](bool on) {
    model_->SetGrouped(on);
    refresh();
  });
  QWidget* top = vbox({padded(groupCheck_, 6, 6, 10, 10), flowList_->header()});

  // Wrapped rather than cut when the pane is narrower than its lines.
  listHint_ = new QLabel(qs(listHintText(model_->ProxyAddr(), false)));
  listHint_->setAlignment(Qt::AlignCenter);
  listHint_->setWordWrap(true);
  listHint_->setFont(uiFont(textPointSize(), false));
  listHint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* centre = new QWidget;
  auto* grid = new QGridLayout(centre);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(flowList_->list(), 0, 0);
  grid->addWidget(listHint_, 0, 0);

  QWidget* tab = vbox({top, {centre, 1}});
  return tab;
}

void App::buildMenus() {
  QMenuBar* bar = win_->menuBar();
  QMenu* file = bar->addMenu("File");
  file->addAction(qs("Open session\u2026"), [this] { openSession(); });
  file->addAction(qs("Save session\u2026"), [this] { saveSession(); });
  file->addSeparator();
  file->addAction(qs("Import HAR\u2026"), [this] { importHAR(); });
  file->addAction(qs("Export HAR\u2026"), [this] { exportHAR(); });
  file->addAction(qs("Export report\u2026"), [this] { exportReport(); });
  file->addSeparator();
  routeItem_ = file->addAction("Route this computer through Pelwin", [this] { toggleSystem(); });
  routeItem_->setCheckable(true);
  removeCAItem_ = file->addAction("Remove the Pelwin CA from this computer", [this] { removeCAAction(); });
  file->addSeparator();
  file->addAction(qs("Settings\u2026"), [this] { openSettings(); });

  QMenu* flow = bar->addMenu("Flow");
  flow->addAction("Copy URL", [this] { copyURL(); });
  flow->addAction("Copy as cURL", [this] { copyCurl(); });
  flow->addAction(qs("Replay\u2026"), [this] { doReplay(); });
  flow->addAction(qs("Compose\u2026"), [this] { doCompose(); });
  flow->addSeparator();
  flow->addAction("Delete (Del)", [this] { deleteSelected(); });
  flow->addAction(qs("Delete the flows shown\u2026"), [this] { deleteShown(); });

  QMenu* help = bar->addMenu("Help");
  help->addAction("About Pelwin", [this] { openAbout(); });
}

void App::Configure(Config cfg) {
  cfg_ = std::move(cfg);
  applyTheme();
  syncSystem();
}

void App::applyTheme() {
  SetThemeMode(cfg_.Settings.Theme);
  ui::syncVariant();
  installTheme();
  refresh();
}

void App::syncVariant() { ui::syncVariant(); }

void App::Run() {
  win_->show();
  QApplication::exec();
}

void App::Quit() {
  post([] { QCoreApplication::quit(); });
}

bool App::Capturing() const { return model_->Capturing(); }

void App::OfferUpdate(std::string latest) {
  std::shared_ptr<hub> h = hub_;
  post([h, latest = std::move(latest)] {
    if (h->app) h->app->showUpdateOffer(latest);
  });
}

void App::takeSnapshot() {
  // Flows, issues and sessions of one change, read together.
  store::SnapshotData snap = store_->Snapshot();
  model_->ApplySnapshot(std::move(snap.Flows), std::move(snap.Issues), std::move(snap.Sessions));
}

void App::refreshJob() {
  // At most one frame per display frame, fewer under a sustained capture
  // (frameGap): a change that follows the last frame closely waits for the
  // next one, and the changes that come meanwhile join it (the job stays
  // pending, so they post nothing).
  const auto now = std::chrono::steady_clock::now();
  const auto next = hub_->lastFrame + hub_->gap;
  if (now < next) {
    std::shared_ptr<hub> h = hub_;
    postAfter(std::chrono::ceil<std::chrono::milliseconds>(next - now), [h] {
      if (h->app) h->app->storeFrame();
      else h->refreshPending.store(false);
    });
    return;
  }
  storeFrame();
}

void App::storeFrame() {
  // Cleared before the snapshot: a change from now on posts the next job,
  // and every change before is in this snapshot.
  hub_->refreshPending.store(false);
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::nanoseconds cpu = threadCPU();
  // A capture that changes the store without pause leaves the thread room
  // for the user; see frameGap.
  hub_->gap = frameGap(cpu - hub_->lastFrameCPU, now - hub_->lastFrame, hub_->gap);
  hub_->lastFrame = now;
  hub_->lastFrameCPU = cpu;
  refreshFromStore();
}

void App::refreshFromStore() {
  takeSnapshot();
  refresh();
}

void App::refresh() {
  if (groupCheck_ && groupCheck_->isChecked() != model_->Grouped()) {
    // The model holds the grouping already; the check only catches up.
    QSignalBlocker quiet(groupCheck_);
    groupCheck_->setChecked(model_->Grouped());
  }
  restyleChrome();
  status_->refresh(*model_);
  followStatus();
  listHint_->setVisible(model_->FlowCount() == 0);
  Frame frame(*model_);
  flowList_->refresh(frame);
  const int row = flowRowIdx(frame.rows(), model_->Selected());
  if (row >= 0) flowList_->selectRow(row);
  // A panel out of sight catches up when it comes into sight: under a busy
  // capture its lists were a good part of every frame. Before the window is
  // shown every panel is kept up to date.
  const bool shown = win_ != nullptr && win_->isVisible();
  diagStale_ = shown && !diagPanel_->widget()->isVisible();
  if (!diagStale_) diagPanel_->refresh(frame);
  hostsStale_ = shown && !hostPanel_->widget()->isVisible();
  if (!hostsStale_) hostPanel_->refresh(frame);
  inspector_->refresh(frame);
}

void App::refreshStalePanels() {
  // The tabs change as the window is taken down too.
  if (!diagStale_ && !hostsStale_) return;
  if (!diagPanel_ || !hostPanel_ || !model_) return;
  QWidget* current = flowTabs_->currentWidget();
  const bool diag = diagStale_ && current == diagPanel_->widget();
  const bool hosts = hostsStale_ && current == hostPanel_->widget();
  if (!diag && !hosts) return;
  Frame frame(*model_);
  if (diag) {
    diagPanel_->refresh(frame);
    diagStale_ = false;
  }
  if (hosts) {
    hostPanel_->refresh(frame);
    hostsStale_ = false;
  }
}

void App::restyleChrome() {
  for (surface* s : panels_) s->restyle();
  if (toolbar_) {
    toolbarLine_->restyle();
    toolbar_->restyle();
  }
  if (capToggle_) {
    const bool on = model_->Capturing();
    if (capToggle_->on() != on || capToggle_->labelColor() != capToggle_->wantColor()) {
      capToggle_->setOn(on);
      capToggle_->restyle();
    }
  }
  if (proxyChip_) proxyChip_->restyle();
  for (chipButton* c : chips_) {
    if (c->styled() != &pal() && !c->hovered()) c->restyle();
  }
  auto [col, desc] = model_->Sort();
  flowList_->restyleHeader(col, desc);
  flowStrip_->restyle();
  QPalette hint = listHint_->palette();
  if (hint.color(QPalette::WindowText) != qcolor(pal().dim)) {
    hint.setColor(QPalette::WindowText, qcolor(pal().dim));
    listHint_->setPalette(hint);
  }
}

void App::say(std::string msg) {
  model_->SetStatusMsg(std::move(msg));
  refresh();
}

std::function<void(std::function<void(App&)>)> App::poster() const {
  return [h = hub_](std::function<void(App&)> job) {
    post([h, job = std::move(job)] {
      if (h->app) job(*h->app);
    });
  };
}

void App::sayAfterChange(std::string msg) {
  // The change is in the store already; the frame it posted will find
  // nothing new.
  takeSnapshot();
  say(std::move(msg));
}

void App::flowsDropped() {
  model_->ForgetStatusMsg();
  refresh();
}

void App::followStatus() {
  if (auto in = model_->StatusExpiresIn()) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*in);
    statusTimer_->start(std::max(ms, std::chrono::milliseconds(1)));
  } else if (statusTimer_->isActive()) {
    statusTimer_->stop();
  }
}

void App::later(std::function<void(App&)> job) { poster()(std::move(job)); }

void App::onListSelect(int64_t id) {
  if (id == model_->Selected()) return;
  model_->SetSelected(id);
  refresh();
}

void App::onDiagGroup(const IssueGroup& g) {
  const jumpTarget t = jumpOps(g);
  if (t.flowID != 0) {
    if (model_->VisibleIndex(t.flowID) == -1) setFilter("");
    model_->SetSelected(t.flowID);
  } else if (!t.sessionID.empty()) {
    model_->SetGrouped(true);
    model_->EnsureExpanded(t.sessionID);
    model_->ClearHighlight();
    if (!t.loopKey.empty()) {
      if (auto bounces = platform::LoopBounceIDs(model_->SessionFlows(t.sessionID))) {
        if (auto it = bounces->find(t.loopKey); it != bounces->end()) model_->SetHighlight(it->second);
      }
    }
  }
  flowTabs_->setCurrentIndex(kFlowsTab);
  refresh();
}

void App::onMute(const std::string& code) {
  model_->ToggleMuted(code);
  refresh();
}

void App::setFilter(std::string text) {
  if (filter_) {
    // The entry's own handler would store and refresh once more.
    QSignalBlocker quiet(filter_);
    filter_->setText(qs(text));
  }
  model_->SetFilter(std::move(text));
  refresh();
}

void App::stepSel(int direction) {
  const std::vector<listRow> rows = listRows(*model_);
  const int i = flowRowIdx(rows, model_->Selected());
  const int c = stepFlowRow(rows, i, direction);
  if (c == -1) return;
  // The list shows these rows already unless the model changed since its
  // last refresh, which every change of the model ends with.
  flowList_->selectRow(c);
}

bool App::listKey(int key) {
  switch (key) {
    case Qt::Key_Up:
      stepSel(-1);
      return true;
    case Qt::Key_Down:
      stepSel(+1);
      return true;
    case Qt::Key_Delete:
      deleteSelected();
      return true;
    default:
      return false;
  }
}

void App::deleteSelected() {
  const std::vector<listRow> rows = listRows(*model_);
  const int64_t old = model_->Selected();
  const int i = flowRowIdx(rows, old);
  if (i < 0) return;
  int next = stepFlowRow(rows, i, +1);
  if (next == i) next = stepFlowRow(rows, i, -1);
  model_->SetSelected(next != i ? rows[static_cast<size_t>(next)].flowID : 0);
  const int64_t ids[] = {old};
  store_->Remove(ids);
  flowsDropped();
}

void App::deleteShown() {
  const FlowList visible = model_->VisibleFlows();
  if (visible.empty()) return;
  const std::string what = plural(static_cast<int64_t>(visible.size()), "flow");
  const std::string text = static_cast<int>(visible.size()) == model_->FlowCount()
                               ? fmt::format("Delete all {}?", what)
                               : fmt::format("Delete the {} the filter shows?", what);
  std::vector<int64_t> ids;
  ids.reserve(visible.size());
  for (const FlowPtr& f : visible) ids.push_back(f->ID);
  // The question is the window's and goes with it.
  askBeforeLosingFlows(win_, "Delete flows", qs(text), [this, ids = std::move(ids)] {
    store_->Remove(ids);
    flowsDropped();
  });
}

}  // namespace pelwin::ui
