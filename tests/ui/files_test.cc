// The File and Flow menus' actions as a user meets them, the picker handing
// back what the user would have chosen: the status texts, the confirmation
// before a session replaces the capture, the export windows, failures to
// write, the clipboard, and Qt's own dialog when the platform's cannot be
// shown.
#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "export/export.h"
#include "support/tempdir.h"
#include "support/tmpfs.h"
#include "testwin.h"
#include "ui/model/files.h"

namespace pelwin::ui {

// A request as a failed comparison shows it.
void PrintTo(const pick& p, std::ostream* os) {
  *os << "{" << static_cast<int>(p.kind) << ", " << p.title << ", " << p.name << ", " << p.ext << "}";
}

namespace files_test {

using namespace std::chrono_literals;
using testing::flowTo;
using testing::Window;

// Stands in for the platform's dialog: notes what it was asked and answers
// with `path` (empty: cancelled), or fails to show when `ok` is false.
struct Picker {
  std::vector<pick> asked;
  std::string path;
  bool ok = true;

  explicit Picker(App& app) {
    app.setPicker([this](QWidget*, const pick& p, pickDone done) {
      asked.push_back(p);
      done(path, ok);
    });
  }
};

std::string status(Window& w) { return w.model().StatusMsg(); }

// A window whose title is `title`, shown, or null.
QWidget* shownWindow(const QString& title) {
  for (QWidget* t : QApplication::topLevelWidgets()) {
    if (t->isVisible() && t->windowTitle() == title) return t;
  }
  return nullptr;
}

template <class B>
B* buttonIn(QWidget* w, const QString& text) {
  for (B* b : w->findChildren<B*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// Three flows, one failed, one carrying a session cookie.
void fill(Window& w) {
  auto a = flowTo(1, "https://a.example/app?token=tk-55aa01");
  a->Req.Header.add("Cookie", "SESSION=c00kieValue42");
  w.add(a);
  w.add(flowTo(2, "https://a.example/broken", 500));
  w.add(flowTo(3, "https://b.example/"));
  w.settle();
}

// A window holding those flows, with the stand-in picker answering `name`
// in a fresh folder.
struct Filled {
  pelwin::testing::TempDir dir;
  Window w;
  Picker picker{*w.app};

  explicit Filled(const std::string& name = "out") {
    fill(w);
    picker.path = dir / name;
  }
};

// A session file holding `n` flows numbered from 1.
std::string sessionFile(const std::string& path, int n) {
  store::Store st(5000);
  for (int64_t id = 1; id <= n; ++id) st.Add(flowTo(id, "https://s.example/" + std::to_string(id)));
  auto file = base::OutFile::create(path);
  EXPECT_TRUE(file);
  EXPECT_TRUE(SaveSession(st, [&](std::string_view p) { return file->write(p); }));
  EXPECT_TRUE(file->close());
  return path;
}

std::vector<int64_t> heldIDs(Window& w) {
  std::vector<int64_t> out;
  for (const FlowPtr& f : w.st->Snapshot().Flows) out.push_back(f->ID);
  return out;
}

std::string contentOf(const std::string& path) { return base::readFile(path).value_or("<unreadable>"); }

TEST(FileActions, NothingToSaveExportOrReport) {
  Window w;
  Picker picker(*w.app);
  struct Case {
    void (App::*action)();
    const char* said;
  };
  for (const Case& c : {Case{&App::saveSession, "nothing to save: no flows captured"},
                        Case{&App::exportHAR, "nothing to export: no flows captured"},
                        Case{&App::exportReport, "nothing to report: no flows captured"}}) {
    (w.app.get()->*c.action)();
    w.settle();
    EXPECT_EQ(status(w), c.said);
  }
  EXPECT_TRUE(picker.asked.empty());
  EXPECT_EQ(w.app->window()->findChild<QMessageBox*>(), nullptr);
}

// Over a capture the user is asked first; no means nothing happens, yes
// goes to the picker, and the report stays after the refreshes of the
// change.
TEST(FileActions, OpenSessionAsksOverACapture) {
  pelwin::testing::TempDir dir;
  const std::string path = sessionFile(dir / "s.har", 3);
  Window w;
  for (int64_t id = 1; id <= 12; ++id) w.add(flowTo(100 + id, "https://c.example/"));
  w.settle();
  Picker picker(*w.app);
  picker.path = path;

  for (bool yes : {false, true}) {
    w.app->openSession();
    auto* box = w.app->window()->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Open session");
    EXPECT_EQ(box->text(), "Opening a session replaces the 12 flows in this capture.");
    box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w.settle();
    if (!yes) {
      EXPECT_TRUE(picker.asked.empty());
      EXPECT_EQ(w.model().FlowCount(), 12);
      EXPECT_EQ(status(w), "");
    }
  }
  EXPECT_EQ(picker.asked, (std::vector<pick>{{pickKind::open, "Open session", "", ".har"}}));
  EXPECT_EQ(heldIDs(w), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(w.model().FlowCount(), 3);
  EXPECT_EQ(status(w), "opened 3 flows from " + path);

  // Over an empty capture nobody is asked.
  w.st->Clear();
  w.settle();
  w.app->openSession();
  w.settle();
  EXPECT_EQ(w.app->window()->findChild<QMessageBox*>(), nullptr);
  EXPECT_EQ(status(w), "opened 3 flows from " + path);
  EXPECT_EQ(picker.asked.size(), 2u);
}

// A file that cannot be opened, one that does not read (the capture stays),
// and a cancelled picker, which does nothing at all.
TEST(FileActions, OpenSessionFailures) {
  pelwin::testing::TempDir dir;
  const std::string broken = dir / "broken.har";
  ASSERT_TRUE(base::writeFile(broken, "{\"log\":", 0644));
  Window w;
  Picker picker(*w.app);
  struct Case {
    std::string path;
    std::string said;
  };
  for (const Case& c : {Case{dir / "none.har", "open " + (dir / "none.har") + ": no such file or directory"},
                        Case{broken, "open " + broken + ": unexpected end of JSON input"},
                        // A device is no session file, and is not read at all.
                        Case{"/dev/zero", "open /dev/zero: not a regular file"},
                        Case{"", ""}}) {
    w.app->say("");
    picker.path = c.path;
    w.app->openSession();
    w.settle();
    EXPECT_EQ(status(w), c.said);
    EXPECT_EQ(w.model().FlowCount(), 0);
  }
}

TEST(FileActions, SaveSessionThenImport) {
  Filled f("mine.har");
  auto& [dir, w, picker] = f;
  w.app->saveSession();
  w.settle();
  EXPECT_EQ(picker.asked, (std::vector<pick>{{pickKind::save, "Save session", "pelwin-session.har", ".har"}}));
  EXPECT_EQ(status(w), "saved 3 flows to " + picker.path + " (not redacted)");
  // Never redacted.
  EXPECT_NE(contentOf(picker.path).find("c00kieValue42"), std::string::npos);

  w.app->importHAR();
  w.settle();
  EXPECT_EQ(picker.asked.back(), (pick{pickKind::open, "Import HAR", "", ".har"}));
  EXPECT_EQ(status(w), "imported 3 flows from " + picker.path);
  EXPECT_EQ(heldIDs(w), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));

  picker.path = dir / "none.har";
  w.app->importHAR();
  w.settle();
  EXPECT_EQ(status(w), "open " + picker.path + ": no such file or directory");
  picker.path = "/dev/zero";
  w.app->importHAR();
  w.settle();
  EXPECT_EQ(status(w), "open /dev/zero: not a regular file");
}

// A FIFO that nobody writes to, chosen to open or import: the window goes
// on answering and says why nothing came of it. Should the window wait on
// it all the same, a writer comes after a while and ends the wait, and the
// test fails instead of hanging.
TEST(FileActions, AFIFOIsRefusedWithoutWaiting) {
  pelwin::testing::TempDir dir;
  const std::string fifo = dir / "pipe.har";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Window w;
  Picker picker(*w.app);
  picker.path = fifo;
  for (void (App::*action)() : {&App::openSession, &App::importHAR}) {
    std::atomic<bool> done = false;
    std::thread rescue([&] {
      for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(10ms);
      if (done) return;
      int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) ::close(fd);
    });
    const auto t0 = std::chrono::steady_clock::now();
    (w.app.get()->*action)();
    w.settle();
    done = true;
    rescue.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(status(w), "open " + fifo + ": not a regular file");
    EXPECT_EQ(w.model().FlowCount(), 0);
  }
}

// Files that tools on Windows wrote begin with a byte order mark: opened
// and imported all the same.
TEST(FileActions, AByteOrderMarkIsSkipped) {
  pelwin::testing::TempDir dir;
  const std::string plain = sessionFile(dir / "plain.har", 2), marked = dir / "marked.har";
  ASSERT_TRUE(base::writeFile(marked, "\xEF\xBB\xBF" + contentOf(plain), 0644));
  Window w;
  Picker picker(*w.app);
  picker.path = marked;
  w.app->openSession();
  w.settle();
  EXPECT_EQ(status(w), "opened 2 flows from " + marked);
  w.app->importHAR();
  w.settle();
  EXPECT_EQ(status(w), "imported 2 flows from " + marked);
  EXPECT_EQ(heldIDs(w), (std::vector<int64_t>{1, 2, 3, 4}));
}

// A save onto a disk that fills up leaves the session saved before it whole.
TEST(FileActions, AFailedSaveLeavesTheOldFileWhole) {
  pelwin::testing::Tmpfs disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.why();
  Filled f;
  auto& [dir, w, picker] = f;
  picker.path = disk / "s.har";
  w.app->saveSession();
  w.settle();
  ASSERT_EQ(status(w), "saved 3 flows to " + picker.path + " (not redacted)");
  const std::string saved = contentOf(picker.path);
  disk.fill();
  w.app->saveSession();
  w.settle();
  EXPECT_EQ(status(w), "write " + picker.path + ": write " + picker.path + ": no space left on device");
  EXPECT_EQ(contentOf(picker.path), saved);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.path()), {}), 2);  // with the filler
}

// The HAR export window: its controls, all flows and redaction by default;
// with a filter the scope box can narrow the export, and redaction can be
// turned off.
TEST(FileActions, ExportHARWindow) {
  Filled f("out.har");
  auto& [dir, w, picker] = f;

  w.app->exportHAR();
  QWidget* win = shownWindow("Pelwin \u2014 Export HAR");
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(win->size(), QSize(460, 180));
  auto* redact = buttonIn<QCheckBox>(win, "Redact cookies, credentials, tokens and user names");
  auto* scope = buttonIn<QCheckBox>(win, "Only the 3 flows matching the filter (of 3)");
  ASSERT_TRUE(redact && scope);
  EXPECT_TRUE(redact->isChecked());
  EXPECT_FALSE(scope->isEnabled());
  EXPECT_FALSE(scope->isChecked());
  ASSERT_NE(buttonIn<QPushButton>(win, "Cancel"), nullptr);
  buttonIn<QPushButton>(win, "Choose file\u2026")->click();
  w.settle();
  EXPECT_EQ(shownWindow("Pelwin \u2014 Export HAR"), nullptr);
  EXPECT_EQ(picker.asked, (std::vector<pick>{{pickKind::save, "Export HAR", "pelwin-export.har", ".har"}}));
  EXPECT_EQ(status(w), "exported 3 flows to " + picker.path + " (redacted)");
  std::string doc = contentOf(picker.path);
  EXPECT_EQ(doc.find("c00kieValue42"), std::string::npos);
  EXPECT_EQ(doc.find("tk-55aa01"), std::string::npos);

  w.app->setFilter("status:>=400");
  w.app->exportHAR();
  win = shownWindow("Pelwin \u2014 Export HAR");
  ASSERT_NE(win, nullptr);
  scope = buttonIn<QCheckBox>(win, "Only the 1 flows matching the filter (of 3)");
  ASSERT_NE(scope, nullptr);
  EXPECT_TRUE(scope->isEnabled());
  scope->setChecked(true);
  buttonIn<QCheckBox>(win, "Redact cookies, credentials, tokens and user names")->setChecked(false);
  buttonIn<QPushButton>(win, "Choose file\u2026")->click();
  w.settle();
  EXPECT_EQ(status(w), "exported 1 flows to " + picker.path + " (NOT redacted)");
  auto back = har::Import(picker.path);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].Resp.StatusCode, 500);

  // Cancel closes the window and asks for nothing.
  w.app->exportHAR();
  win = shownWindow("Pelwin \u2014 Export HAR");
  ASSERT_NE(win, nullptr);
  buttonIn<QPushButton>(win, "Cancel")->click();
  w.settle();
  EXPECT_EQ(shownWindow("Pelwin \u2014 Export HAR"), nullptr);
  EXPECT_EQ(picker.asked.size(), 2u);
}

// The settings' choice on redaction is the box's first state.
TEST(FileActions, RedactionFollowsTheSettings) {
  Window w;
  Config cfg;
  cfg.Settings.Theme = "light";
  cfg.Settings.RedactExports = false;
  w.app->Configure(cfg);
  fill(w);
  w.app->exportHAR();
  QWidget* win = shownWindow("Pelwin \u2014 Export HAR");
  ASSERT_NE(win, nullptr);
  EXPECT_FALSE(buttonIn<QCheckBox>(win, "Redact cookies, credentials, tokens and user names")->isChecked());
  win->close();
}

TEST(FileActions, ExportReportByFormat) {
  Filled f;
  auto& [dir, w, picker] = f;
  struct Case {
    const char* format;  // the radio button chosen; HTML is the default
    const char* name;
    const char* ext;
    const char* starts;
  };
  for (const Case& c : {Case{"HTML", "pelwin-report.html", ".html", "<!DOCTYPE html>"},
                        Case{"Markdown", "pelwin-report.md", ".md", "# Pelwin Report"}}) {
    SCOPED_TRACE(c.format);
    picker.path = dir / c.name;
    w.app->exportReport();
    QWidget* win = shownWindow("Pelwin \u2014 Export report");
    ASSERT_NE(win, nullptr);
    auto* html = buttonIn<QRadioButton>(win, "HTML");
    ASSERT_TRUE(html && buttonIn<QRadioButton>(win, "Markdown"));
    EXPECT_TRUE(html->isChecked());
    buttonIn<QRadioButton>(win, c.format)->click();
    buttonIn<QPushButton>(win, "Choose file\u2026")->click();
    w.settle();
    EXPECT_EQ(picker.asked.back(), (pick{pickKind::save, "Export report", c.name, c.ext}));
    EXPECT_EQ(status(w), "report on 3 flows written to " + picker.path + " (redacted)");
    EXPECT_TRUE(contentOf(picker.path).starts_with(c.starts));
  }
  // Checking the other box unchecks the first: one format is always chosen.
  w.app->exportReport();
  QWidget* win = shownWindow("Pelwin \u2014 Export report");
  ASSERT_NE(win, nullptr);
  buttonIn<QRadioButton>(win, "HTML")->click();
  buttonIn<QRadioButton>(win, "HTML")->click();
  EXPECT_TRUE(buttonIn<QRadioButton>(win, "HTML")->isChecked());
  EXPECT_FALSE(buttonIn<QRadioButton>(win, "Markdown")->isChecked());
  win->close();
}

// Files that cannot be written: "write <path>: " and the cause.
TEST(FileActions, WriteFailures) {
  Filled f;
  auto& [dir, w, picker] = f;
  ASSERT_TRUE(base::writeFile(dir / "plain", "x", 0644));
  const std::string locked = dir / "locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  struct Case {
    std::string path;
    std::string cause;
    bool skip;
  };
  // Permissions do not hold the superuser back.
  for (const Case& c : {Case{locked + "/s.har", "permission denied", ::geteuid() == 0},
                        Case{dir / "plain/s.har", "not a directory", false}}) {
    if (c.skip) continue;
    picker.path = c.path;
    w.app->saveSession();
    w.settle();
    EXPECT_EQ(status(w), "write " + c.path + ": open " + c.path + ": " + c.cause);
  }
}

TEST(FileActions, ClipboardCopies) {
  Window w;
  fill(w);
  auto noURL = flowTo(4, "");
  noURL->Req.URL.reset();
  w.add(noURL);
  w.settle();
  QClipboard* clip = QGuiApplication::clipboard();
  struct Case {
    int64_t selected;
    void (App::*action)();
    std::string said;
    std::string clipped;  // empty: the clipboard is left as it was
  };
  const FlowPtr first = w.model().Flow(1);
  ASSERT_NE(first, nullptr);
  for (const Case& c : {
           Case{0, &App::copyURL, "select a flow to copy its URL", ""},
           Case{4, &App::copyURL, "select a flow to copy its URL", ""},
           Case{1, &App::copyURL, "copied the URL of #1", "https://a.example/app?token=tk-55aa01"},
           Case{0, &App::copyCurl, "select a flow to copy as cURL", ""},
           Case{1, &App::copyCurl, "copied #1 as a curl command (with its cookies and credentials)",
                exporter::Curl(*first)},
       }) {
    clip->setText("before");
    w.model().SetSelected(c.selected);
    (w.app.get()->*c.action)();
    EXPECT_EQ(status(w), c.said);
    EXPECT_EQ(clip->text().toStdString(), c.clipped.empty() ? "before" : c.clipped);
  }
  EXPECT_NE(exporter::Curl(*first).find("c00kieValue42"), std::string::npos);
}

TEST(FileActions, ExportCA) {
  pelwin::testing::TempDir dir;
  pelwin::testing::ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  Window w;
  Picker picker(*w.app);
  picker.path = dir / "certs";
  w.app->exportCA();
  w.settle();
  EXPECT_EQ(picker.asked, (std::vector<pick>{{pickKind::folder, "Export the CA certificate to", "", ""}}));
  EXPECT_EQ(status(w), dir / "certs/pelwin-ca.pem");
  EXPECT_TRUE(contentOf(dir / "certs/pelwin-ca.pem").starts_with("-----BEGIN CERTIFICATE-----"));
}

// The open file dialog over the main window, or null.
QFileDialog* openDialog(Window& w) {
  for (QFileDialog* d : w.app->window()->findChildren<QFileDialog*>()) {
    if (d->isVisible()) return d;
  }
  return nullptr;
}

void finish(QFileDialog* d, bool accept) {
  if (accept) static_cast<QDialog*>(d)->accept();
  else d->reject();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// When the platform's dialog cannot be shown, Qt's own opens with the same
// name and filter; what it gives goes where the other's would have.
TEST(FilePicker, FallsBackToQtsDialog) {
  Filled f;
  auto& [dir, w, picker] = f;
  picker.ok = false;

  w.app->saveSession();
  w.settle();
  QFileDialog* d = openDialog(w);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_FALSE(d->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_EQ(d->nameFilters(), QStringList{"HAR files (*.har)"});
  EXPECT_FALSE(d->filter() & QDir::CaseSensitive);
  ASSERT_EQ(d->selectedFiles().size(), 1);
  EXPECT_TRUE(d->selectedFiles()[0].endsWith("/pelwin-session.har")) << d->selectedFiles()[0].toStdString();
  const std::string path = dir / "fallback.har";
  // As the user would: the folder, then the name typed over the proposed one.
  d->setDirectory(QString::fromStdString(dir.path()));
  auto* name = d->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText("fallback.har");
  finish(d, true);
  w.settle();
  EXPECT_EQ(status(w), "saved 3 flows to " + path + " (not redacted)");

  // Open and folder dialogs of the same kind; dismissing one does nothing.
  w.app->say("");
  struct Case {
    void (App::*action)();
    QFileDialog::FileMode mode;
    QStringList filters;
  };
  for (const Case& c : {Case{&App::importHAR, QFileDialog::ExistingFile, {"HAR files (*.har)"}},
                        Case{&App::exportCA, QFileDialog::Directory, {}}}) {
    (w.app.get()->*c.action)();
    w.settle();
    d = openDialog(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(d->fileMode(), c.mode);
    if (!c.filters.isEmpty()) {
      EXPECT_EQ(d->nameFilters(), c.filters);
    }
    finish(d, false);
    w.settle();
    EXPECT_EQ(status(w), "");
  }
}

// Without the stand-in: where the application turns native dialogs off
// the fallback opens; otherwise the dialog that may be the platform's,
// which Qt replaces by its own where the platform has none (as here).
TEST(FilePicker, RealPickers) {
  Window w;
  fill(w);
  for (bool nativeOff : {true, false}) {
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, nativeOff);
    w.app->exportCA();
    w.settle();
    QFileDialog* d = openDialog(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->testOption(QFileDialog::DontUseNativeDialog), nativeOff);
    EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
    finish(d, false);
    w.settle();
    EXPECT_EQ(status(w), "");
  }
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
}

TEST(FilePicker, FilterNames) {
  EXPECT_EQ(pickFilter(".har"), "HAR files (*.har)");
  EXPECT_EQ(pickFilter(".md"), "MD files (*.md)");
  EXPECT_EQ(pickFilter(""), "");
}

// Pictures of the two export windows, light and dark, one with a filter
// that makes the scope box count.
TEST(Render, ExportWindows) {
  for (const char* variant : {"light", "dark"}) {
    Window w(variant);
    w.loadFixture();
    w.app->window()->show();
    w.app->exportHAR();
    QWidget* win = shownWindow("Pelwin \u2014 Export HAR");
    ASSERT_NE(win, nullptr);
    QApplication::processEvents();
    testing::savePicture(win, std::string("export-har-") + variant);
    win->close();
    w.app->setFilter("status:>=300");
    w.app->exportReport();
    win = shownWindow("Pelwin \u2014 Export report");
    ASSERT_NE(win, nullptr);
    QApplication::processEvents();
    testing::savePicture(win, std::string("export-report-") + variant);
    win->close();

    // Qt's own save dialog, as the fallback shows it.
    Picker picker(*w.app);
    picker.ok = false;
    w.app->saveSession();
    w.settle();
    QFileDialog* d = openDialog(w);
    ASSERT_NE(d, nullptr);
    QApplication::processEvents();
    testing::savePicture(d, std::string("save-fallback-") + variant);
    finish(d, false);
  }
}

}  // namespace
}  // namespace pelwin::ui
