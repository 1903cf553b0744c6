// The actions that move flows between the capture and files or the
// clipboard: sessions opened and saved, HAR files imported, the HAR and
// report exports with their windows, the authority's certificate, and a
// flow's URL or curl line copied. Every outcome ends as one status message.
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>

#include <fmt/format.h>

#include <istream>
#include <memory>
#include <utility>

#include "base/fs.h"
#include "export/export.h"
#include "ui/app.h"
#include "ui/chrome.h"
#include "ui/dialog.h"
#include "ui/model/files.h"
#include "ui/post.h"

namespace pelwin::ui {

// --- pickers ---

void App::setPicker(picker p) { picker_ = std::move(p); }

void App::choose(pickKind kind, std::string title, std::string name, std::string ext,
                 std::function<void(std::string)> onPick) {
  pick p{.kind = kind, .title = std::move(title), .name = std::move(name), .ext = std::move(ext)};
  QWidget* owner = nativeParent(win_);
  auto done = [later = poster(), p, onPick = std::move(onPick)](std::string path, bool ok) mutable {
    // Always later, on the GUI thread, however the picker ended; and only
    // while the window is there (a dialog of its own may outlive it).
    later([p = std::move(p), onPick = std::move(onPick), path = std::move(path), ok](App& a) mutable {
      if (!ok) a.guiPick(p, std::move(onPick));
      else if (!path.empty()) onPick(std::move(path));
    });
  };
  if (picker_) picker_(owner, p, std::move(done));
  else nativePick(owner, p, std::move(done));
}

void App::guiPick(const pick& p, std::function<void(std::string)> onPick) {
  QFileDialog* d = newFileDialog(win_, p, true);
  QObject::connect(d, &QFileDialog::finished, d, [d, onPick = std::move(onPick)](int result) {
    if (result != QDialog::Accepted) return;
    const QStringList files = d->selectedFiles();
    if (!files.isEmpty() && !files.front().isEmpty()) onPick(files.front().toStdString());
  });
  d->open();
}

// --- sessions and imports ---

void App::openSession() {
  auto go = [this] {
    choose(pickKind::open, "Open session", "", std::string(kHarExt), [this](std::string path) {
      // Only a regular file: a FIFO or a device would hold the window up
      // until somebody wrote to it, or for ever.
      auto file = base::InFile::open(path);
      if (!file) {
        say(file.error().text());
        return;
      }
      std::istream in(file->get());
      auto n = LoadSession(*store_, in);
      if (!n) {
        say(fileFailure("open", path, n.error()));
        return;
      }
      sayAfterChange(fmt::format("opened {} flows from {}", *n, path));
    });
  };
  const int count = model_->FlowCount();
  if (count == 0) {
    go();
    return;
  }
  // The question is the window's and goes with it.
  askBeforeLosingFlows(win_, "Open session",
                       qs(fmt::format("Opening a session replaces the {} flows in this capture.", count)), go);
}

void App::saveSession() {
  if (model_->FlowCount() == 0) {
    say("nothing to save: no flows captured");
    return;
  }
  auto count = std::make_shared<int>(0);
  std::shared_ptr<store::Store> st = store_;
  saveFile(
      "Save session", std::string(kSessionFileName), std::string(kHarExt),
      [st, count](const exporter::Output& out) -> base::Result<void> {
        auto n = SaveSession(*st, out);
        if (!n) return base::fail(std::move(n.error()));
        *count = *n;
        return {};
      },
      [count](const std::string& path) { return fmt::format("saved {} flows to {} (not redacted)", *count, path); });
}

void App::importHAR() {
  choose(pickKind::open, "Import HAR", "", std::string(kHarExt), [this](std::string path) {
    auto n = ImportHar(*store_, path);
    if (!n) {
      say(n.error().text());
      return;
    }
    sayAfterChange(fmt::format("imported {} flows from {}", *n, path));
  });
}

// --- exports ---

std::pair<QCheckBox*, std::function<std::vector<FlowPtr>()>> App::exportScope() {
  // Both as the window opened: what the user saw is what goes.
  auto all = std::make_shared<std::vector<FlowPtr>>(store_->Snapshot().Flows.vector());
  auto shown = std::make_shared<std::vector<FlowPtr>>(model_->VisibleFlows().vector());
  auto* box = new QCheckBox(qs(fmt::format("Only the {} flows matching the filter (of {})", shown->size(), all->size())));
  box->setChecked(false);
  box->setEnabled(shown->size() != all->size());
  QPointer<QCheckBox> guard(box);
  // Read while the box lives: the window's choice reads it before it goes.
  return {box, [guard, all, shown] { return guard && guard->isChecked() ? *shown : *all; }};
}

QCheckBox* App::redactCheck() {
  auto* box = new QCheckBox("Redact cookies, credentials, tokens and user names");
  box->setChecked(cfg_.Settings.RedactExports);
  return box;
}

QWidget* App::exportWindow(const QString& title, std::function<void()> onChoose, const std::vector<QWidget*>& objects) {
  std::vector<cell> cells;
  for (QWidget* o : objects) cells.emplace_back(o);
  cells.emplace_back(new QWidget, 1);
  QWidget* body = vbox(cells, kPadding);
  QPushButton* cancel = newButton("Cancel", importance::medium, nullptr);
  QPushButton* go = newButton(qs("Choose file\u2026"), importance::high, nullptr);
  QWidget* win = newWindow(win_, title, QSize(460, 180), modalContent(body, modalStatus(), {cancel, go}));
  QObject::connect(cancel, &QPushButton::clicked, win, &QWidget::close);
  QObject::connect(go, &QPushButton::clicked, win, [win, onChoose = std::move(onChoose)] {
    win->close();
    // The window goes later: its controls still answer here.
    if (onChoose) onChoose();
  });
  win->show();
  return win;
}

void App::exportHAR() {
  if (model_->FlowCount() == 0) {
    say("nothing to export: no flows captured");
    return;
  }
  QCheckBox* redact = redactCheck();
  auto [scopeBox, scope] = exportScope();
  QPointer<QCheckBox> redactBox(redact);
  exportWindow(
      qs("Pelwin \u2014 Export HAR"),
      [this, redactBox, scope] {
        const std::vector<FlowPtr> flows = scope();
        const bool r = redactBox && redactBox->isChecked();
        saveFile(
            "Export HAR", std::string(kExportFileName), std::string(kHarExt),
            [flows, r](const exporter::Output& out) { return ui::exportHAR(out, flows, r); },
            [n = flows.size(), r](const std::string& path) {
              return fmt::format("exported {} flows to {}{}", n, path, redactedNote(r));
            });
      },
      {redact, scopeBox});
}

void App::exportReport() {
  if (model_->FlowCount() == 0) {
    say("nothing to report: no flows captured");
    return;
  }
  auto* html = new QRadioButton(qs(kFormatHTML));
  auto* markdown = new QRadioButton(qs(kFormatMarkdown));
  QWidget* formats = hbox({html, markdown, {new QWidget, 1}}, 12);
  // One of the two is always chosen.
  auto* group = new QButtonGroup(formats);
  group->setExclusive(true);
  group->addButton(html);
  group->addButton(markdown);
  html->setChecked(true);
  QCheckBox* redact = redactCheck();
  auto [scopeBox, scope] = exportScope();
  QPointer<QCheckBox> redactBox(redact);
  QPointer<QRadioButton> mdButton(markdown);
  exportWindow(
      qs("Pelwin \u2014 Export report"),
      [this, redactBox, mdButton, scope] {
        const std::vector<FlowPtr> flows = scope();
        const bool r = redactBox && redactBox->isChecked();
        const std::string format(mdButton && mdButton->isChecked() ? kFormatMarkdown : kFormatHTML);
        saveFile(
            "Export report", std::string(reportFileName(format)), std::string(reportExt(format)),
            [flows, r, format](const exporter::Output& out) { return ui::exportReport(out, flows, r, format); },
            [n = flows.size(), r](const std::string& path) {
              return fmt::format("report on {} flows written to {}{}", n, path, redactedNote(r));
            });
      },
      {formats, redact, scopeBox});
}

void App::saveFile(std::string title, std::string name, std::string ext,
                   std::function<base::Result<void>(const exporter::Output&)> write,
                   std::function<std::string(const std::string&)> done) {
  choose(pickKind::save, std::move(title), std::move(name), std::move(ext),
         [this, write = std::move(write), done = std::move(done)](std::string path) {
           // The old file stays until the new one is whole.
           auto file = base::ReplacingFile::create(path);
           if (!file) {
             say(fileFailure("write", path, file.error()));
             return;
           }
           base::Result<void> written = write([&](std::string_view piece) { return file->write(piece); });
           if (!written) return say(fileFailure("write", path, written.error()));
           if (base::Result<void> closed = file->commit(); !closed) {
             return say(fileFailure("write", path, closed.error()));
           }
           say(done(path));
         });
}

void App::exportCA() {
  choose(pickKind::folder, "Export the CA certificate to", "", "", [this](std::string folder) {
    say(ui::exportCA(folder));
  });
}

// --- the clipboard ---

void App::copyURL() {
  const FlowPtr f = model_->Flow(model_->Selected());
  if (!f || !f->Req.URL) {
    say("select a flow to copy its URL");
    return;
  }
  QGuiApplication::clipboard()->setText(qs(f->Req.URL->string()));
  say(fmt::format("copied the URL of #{}", f->ID));
}

void App::copyCurl() {
  const FlowPtr f = model_->Flow(model_->Selected());
  if (!f) {
    say("select a flow to copy as cURL");
    return;
  }
  QGuiApplication::clipboard()->setText(qs(exporter::Curl(*f)));
  say(fmt::format("copied #{} as a curl command (with its cookies and credentials)", f->ID));
}

}  // namespace pelwin::ui
