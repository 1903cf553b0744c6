#include "ui/model/files.h"

#include <istream>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "export/export.h"
#include "source/har/har.h"
#include "source/proxy/ca.h"

namespace pelwin::ui {

namespace {

// One by one, as a capture fills: the store renumbers only what collides,
// and the window catches up with every addition.
int addAll(store::Store& st, std::vector<capture::Flow>& flows) {
  for (capture::Flow& f : flows) st.Add(std::move(f));
  return static_cast<int>(flows.size());
}

}  // namespace

base::Result<int> SaveSession(const store::Store& st, const exporter::Output& out) {
  store::SnapshotData snap = st.Snapshot();
  const std::vector<capture::FlowPtr> flows = snap.Flows.vector();
  exporter::HARMeta meta{.Issues = snap.Issues.vector(), .Redacted = false};
  if (auto r = exporter::WriteHAR(out, flows, meta); !r) return base::fail(std::move(r.error()));
  return static_cast<int>(flows.size());
}

base::Result<int> LoadSession(store::Store& st, std::istream& in) {
  // Read whole before anything is cleared: a file that fails leaves the
  // capture as it was.
  auto flows = har::Read(in);
  if (!flows) return base::fail(std::move(flows.error()));
  st.Clear();
  return addAll(st, *flows);
}

base::Result<int> ImportHar(store::Store& st, const std::string& path) {
  // Opened as the window opens a session: only a regular file, so that a
  // FIFO or a device chosen by mistake cannot hold the window up.
  auto file = base::InFile::open(path);
  if (!file) return base::fail(std::move(file.error()));
  std::istream in(file->get());
  auto flows = har::Read(in);
  if (!flows) return base::fail(std::move(flows.error()));
  if (const int64_t base = st.MaxID(); base > 0) {
    // A file may carry numbers near the largest one: those stay as they
    // are (the store renumbers one that collides) instead of overflowing.
    auto lift = [base](int64_t id) { return id > std::numeric_limits<int64_t>::max() - base ? id : id + base; };
    for (capture::Flow& f : *flows) {
      f.ID = lift(f.ID);
      if (f.ReplayedFrom != 0) f.ReplayedFrom = lift(f.ReplayedFrom);
    }
  }
  return addAll(st, *flows);
}

base::Result<void> exportHAR(const exporter::Output& out, std::span<const capture::FlowPtr> flows, bool redact) {
  exporter::Prepared p = exporter::Prepare(flows, redact);
  return exporter::WriteHAR(out, p.Flows, {.Issues = std::move(p.Issues), .Redacted = p.Redacted});
}

base::Result<void> exportReport(const exporter::Output& out, std::span<const capture::FlowPtr> flows, bool redact,
                                std::string_view format) {
  const exporter::Prepared p = exporter::Prepare(flows, redact);
  if (format == kFormatMarkdown) return exporter::WriteMarkdown(out, p);
  return exporter::WriteHTML(out, p);
}

std::string_view redactedNote(bool redacted) { return redacted ? " (redacted)" : " (NOT redacted)"; }

std::string_view reportFileName(std::string_view format) {
  return format == kFormatMarkdown ? kReportMarkdownName : kReportHTMLName;
}

std::string_view reportExt(std::string_view format) { return format == kFormatMarkdown ? ".md" : ".html"; }

std::string fileFailure(std::string_view op, std::string_view path, const base::Error& e) {
  return base::wrap(fmt::format("{} {}", op, path), e).text();
}

std::string exportCA(const std::string& folder) {
  auto dir = proxy::DefaultCADir();
  if (!dir) return dir.error().text();
  auto ca = proxy::LoadCA(*dir);
  if (!ca) return ca.error().text();
  auto ex = ca->Export(folder);
  if (!ex) return ex.error().text();
  return ex->PEMPath;
}

}  // namespace pelwin::ui
