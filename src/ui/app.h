// The desktop window: the application, the main window with its menus,
// toolbar, panes and status bar, the view model, and the path by which every
// change of the flow store reaches the screen.
//
// Everything runs on the GUI thread except Quit, Capturing, OfferUpdate and
// ClientRejected, which any task may call (the three that act post their own
// work), and the store listener, which runs on whichever task changed the
// store.
#pragma once

#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "bp/bp.h"
#include "engine/client.h"
#include "export/har.h"
#include "settings/settings.h"
#include "store/store.h"
#include "ui/model/hitqueue.h"
#include "ui/model/model.h"
#include "ui/model/pacing.h"
#include "ui/panes.h"
#include "ui/picker.h"
#include "ui/system.h"

class QAction;
class QApplication;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenuBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;

namespace pelwin::ui {

class canvasText;
class captureToggle;
class chipButton;
class proxyChip;
class statusBar;
class surface;
class tabStrip;
class tooltips;

// What the desktop mode hands the window.
struct Config {
  settings::Settings Settings = settings::Default();
  // Saves and applies changed settings (the settings window calls it).
  std::function<base::Result<void>(const settings::Settings&)> Apply;
  // None where the platform has no system integration.
  std::shared_ptr<ui::System> System;
};

// What a flow group's jump shows: a flow, or a session and a loop key.
struct jumpTarget {
  int64_t flowID = 0;
  std::string sessionID;
  std::string loopKey;

  bool operator==(const jumpTarget&) const = default;
};
// The sample's flow when it names one; else its session, with the origin
// after "loop/" when its key is a loop key.
jumpTarget jumpOps(const IssueGroup& g);

// The main window's title.
inline constexpr std::string_view kWindowTitle = "Pelwin \u2014 web session debugger";

// The hint over the empty flow list: how to get traffic in, naming the
// computer button only where it is shown.
std::string listHintText(std::string_view addr, bool routingButton);

class App {
 public:
  // Builds the application (unless one exists), the main window and its
  // contents, and registers the store and breakpoint listeners; shows
  // nothing. `client` and `reg` may be null in tests.
  static std::unique_ptr<App> New(std::shared_ptr<store::Store> store, std::string proxyAddr,
                                  std::shared_ptr<engine::Client> client, std::shared_ptr<bp::Registry> reg);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Keeps the configuration, applies its theme (the first drawing of the
  // model) and brings the routing controls up to date.
  void Configure(Config cfg);
  // Shows the main window and runs the event loop until the window closes
  // or a Quit takes effect.
  void Run();
  // Any task: posts the end of the event loop.
  void Quit();
  // Any task: the capture switch.
  bool Capturing() const;
  // Any task: posts the offer of the newer release `latest`.
  void OfferUpdate(std::string latest);
  // Any task: posts the notice that a client refused the certificate for
  // `host`.
  void ClientRejected(std::string host);

  // --- GUI thread ---

  // Redraws everything from the model.
  void refresh();
  // What every change of the store comes to: a fresh snapshot of the store
  // into the model, then refresh.
  void refreshFromStore();
  // Brings the chrome to the palette in force and the model's state.
  void restyleChrome();
  // The variant in force from the system or the pinned theme.
  void syncVariant();
  // The settings' theme, installed, then a refresh.
  void applyTheme();
  // The status message, then a refresh.
  void say(std::string msg);
  // A report of an action that changed the store itself: the change is
  // taken in first, so that the report shows with it and its own change
  // does not count as one that came after it.
  void sayAfterChange(std::string msg);
  // The user took flows out of the capture (cleared, deleted): an older
  // message goes at once.
  void flowsDropped();
  // Queues `job` behind everything posted so far; it runs only if the
  // window is still there.
  void later(std::function<void(App&)> job);
  // The same as a function that may outlive the window.
  std::function<void(std::function<void(App&)>)> poster() const;

  void onDiagGroup(const IssueGroup& g);
  void onMute(const std::string& code);
  // Replaces the filter in the entry and the model.
  void setFilter(std::string text);
  void stepSel(int direction);
  // Up, Down and Delete; false for other keys (Qt::Key values).
  bool listKey(int key);
  void deleteSelected();
  void deleteShown();
  // The routing button and menu items from the system integration's state.
  void syncSystem();
  // There is a system integration that can route this computer.
  bool systemSupported() const;
  void openAbout();

  // The actions whose windows other parts of the window provide.
  void openSession();
  void saveSession();
  void importHAR();
  void exportHAR();
  void exportReport();
  void exportCA();
  void openSettings();
  void copyURL();
  void copyCurl();
  void doReplay();
  void doCompose();
  void openBpManager();
  void toggleSystem();
  void removeCAAction();

  // Asks for a file or folder and returns at once; `onPick` runs later on
  // the GUI thread with the chosen path, or never (cancelled).
  void choose(pickKind kind, std::string title, std::string name, std::string ext,
              std::function<void(std::string)> onPick);
  // Qt's own dialog over the main window, for when the platform's cannot
  // be shown.
  void guiPick(const pick& p, std::function<void(std::string)> onPick);
  // What choose shows first. Tests put one here that hands back a path as
  // the dialog would; the default is nativePick.
  using picker = std::function<void(QWidget* owner, const pick& p, pickDone done)>;
  void setPicker(picker p);

  // The export windows' common controls: the scope check box with the
  // flows it chooses between (read when called), and the redaction box.
  std::pair<QCheckBox*, std::function<std::vector<FlowPtr>()>> exportScope();
  QCheckBox* redactCheck();
  // A secondary window of `objects` over "Cancel" and "Choose file…"; the
  // latter closes it and calls onChoose.
  QWidget* exportWindow(const QString& title, std::function<void()> onChoose, const std::vector<QWidget*>& objects);
  // Asks where to save, writes the file with `write` and reports done(path),
  // or "write <path>: ..." on failure.
  void saveFile(std::string title, std::string name, std::string ext,
                std::function<base::Result<void>(const exporter::Output&)> write,
                std::function<std::string(const std::string&)> done);

  // --- parts, for the window's own pieces and for tests ---

  QApplication* guiApp() const { return guiApp_; }
  QMainWindow* window() const { return win_; }
  store::Store& store() const { return *store_; }
  Model& model() const { return *model_; }
  const Config& config() const { return cfg_; }
  const std::shared_ptr<engine::Client>& client() const { return client_; }
  const std::shared_ptr<bp::Registry>& registry() const { return reg_; }
  QTabWidget* flowTabs() const { return flowTabs_; }
  QCheckBox* groupCheck() const { return groupCheck_; }
  QLineEdit* filterEntry() const { return filter_; }
  QLabel* listHint() const { return listHint_; }
  statusBar* status() const { return status_.get(); }
  captureToggle* capToggle() const { return capToggle_; }
  proxyChip* proxyChipWidget() const { return proxyChip_; }
  const std::vector<chipButton*>& chips() const { return chips_; }
  chipButton* sysBtn() const { return sysBtn_; }
  tooltips* tips() const { return tips_.get(); }
  surface* toolbar() const { return toolbar_; }
  const std::vector<surface*>& panels() const { return panels_; }
  QAction* routeItem() const { return routeItem_; }
  QAction* removeCAItem() const { return removeCAItem_; }
  QSplitter* split() const { return split_; }
  flowListPane& flowList() const { return *flowList_; }
  // The paused messages waiting, the one shown first; and its window.
  const hitQueue& pendingHits() const { return pendingHits_; }
  QWidget* hitWindow() const { return hitWin_; }

  // The shortest time between two frames of the store's changes: one
  // display frame (see frameGap for the longer ones).
  static constexpr std::chrono::milliseconds kFrameInterval = ui::kFrameInterval;

  // The tab indexes of the left pane.
  static constexpr int kFlowsTab = 0, kDiagTab = 1, kHostsTab = 2;

 private:
  // Shared with the store listener, the breakpoint callback and posted jobs,
  // which may outlive the window.
  struct hub;

  App() = default;
  void build();
  QWidget* buildFlowsTab();
  void buildMenus();
  void buildToolbar();
  // The store's current content into the model: the one place that reads
  // the store for the window.
  void takeSnapshot();
  // The job a store change posts: a frame now, or once the gap after the
  // last one (frameGap) has passed.
  void refreshJob();
  // One frame of the store's changes: the snapshot and the refresh.
  void storeFrame();
  void enqueueHit(const std::shared_ptr<bp::Hit>& hit);
  // The window of the oldest paused message; nothing when none waits.
  void openHitWindow();
  // Sends `req` on a task of its own and reports on the status line: the
  // failure after `kind` and ": ", or describe(status, elapsed) once the
  // body has been read to its end.
  void runFlight(std::string kind, engine::Request req, std::function<std::string(int, base::Duration)> describe);
  // Sets the busy flag for a routing or removal operation; false when there
  // is nothing to route or one runs already.
  bool beginSystemOp();
  // Runs `work` on a task of its own; its text becomes the status message
  // once the controls are idle again.
  void runSystemOp(std::function<std::string(System&)> work);
  void showUpdateOffer(const std::string& latest);
  // Wakes the status line when its message is to go with no frame to
  // show it.
  void followStatus();
  // Selects the list's row of a flow, or nothing: the list's selection
  // handler.
  void onListSelect(int64_t id);

  std::unique_ptr<QApplication> ownApp_;
  QApplication* guiApp_ = nullptr;
  QMainWindow* win_ = nullptr;
  std::shared_ptr<store::Store> store_;
  std::unique_ptr<Model> model_;
  QSplitter* split_ = nullptr;
  std::unique_ptr<flowListPane> flowList_;
  QLineEdit* filter_ = nullptr;
  QCheckBox* groupCheck_ = nullptr;
  QTabWidget* flowTabs_ = nullptr;
  // A panel out of sight that missed a refresh; it catches up when shown.
  bool diagStale_ = false, hostsStale_ = false;
  void refreshStalePanels();
  tabStrip* flowStrip_ = nullptr;
  std::unique_ptr<diagPane> diagPanel_;
  std::unique_ptr<hostPane> hostPanel_;
  std::unique_ptr<inspectorPane> inspector_;
  std::unique_ptr<statusBar> status_;
  QTimer* statusTimer_ = nullptr;
  QLabel* listHint_ = nullptr;
  captureToggle* capToggle_ = nullptr;
  proxyChip* proxyChip_ = nullptr;
  std::vector<chipButton*> chips_;
  std::unique_ptr<tooltips> tips_;
  chipButton* sysBtn_ = nullptr;
  QAction* routeItem_ = nullptr;
  QAction* removeCAItem_ = nullptr;
  std::atomic<bool> sysBusy_{false};
  surface* toolbar_ = nullptr;
  surface* toolbarLine_ = nullptr;
  std::vector<surface*> panels_;
  std::shared_ptr<engine::Client> client_;
  std::shared_ptr<bp::Registry> reg_;
  Config cfg_;
  hitQueue pendingHits_;
  QPointer<QWidget> hitWin_;
  picker picker_;
  std::shared_ptr<hub> hub_;
};

}  // namespace pelwin::ui
