// report and export: a HAR file diagnosed without a proxy or a window, and
// written again as HAR, Markdown or HTML.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fmt/format.h>

#include "base/fs.h"
#include "base/strings.h"
#include "export/export.h"
#include "export/har.h"
#include "main/cli.h"
#include "main/pipeline.h"
#include "report/report.h"
#include "source/har/har.h"
#include "store/store.h"

namespace pelwin::cli {
namespace {

void print(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// The extension of the last path element, "/" and "\" both ending one:
// from its last "." on, or empty when it has none.
std::string extensionOf(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

// A capture's bodies are read, copied and let go one by one; glibc maps
// every block past its threshold (128 KiB at first) on its own, and giving
// such a block back costs a system call that, with the threads of a run
// about, took near a millisecond each here: most of a redacted export of
// large JSON bodies. A command that runs once and ends can keep them in the
// heap, where a freed body is reused by the next.
void keepLargeBlocksInTheHeap() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

}  // namespace

int reportCmd(const Args& args) {
  if (args.size() != 1) usage();
  const std::string& path = args[0];
  loadSettings();
  keepLargeBlocksInTheHeap();

  auto flows = har::ImportShared(path);
  if (!flows) {
    errorLine("import:", flows.error().text());
    return 1;
  }
  store::Store st(kStoreCapacity);
  for (std::shared_ptr<capture::Flow>& f : *flows) st.Add(std::move(f));
  flows->clear();
  store::SnapshotData snap = st.Snapshot();

  print(fmt::format("Imported {} flows from {}\n", snap.Flows.size(), path));
  print(report::Render(snap.Issues));
  return 0;
}

int exportCmd(const Args& argv) {
  bool redact = true;
  Args args = argv;
  if (!args.empty() && args[0] == "-no-redact") {
    args.erase(args.begin());
    redact = false;
  }
  if (args.size() != 2) usage();
  const std::string& in = args[0];
  const std::string& out = args[1];
  loadSettings();
  keepLargeBlocksInTheHeap();

  auto prepared = exporter::PrepareRead(
      [&](const exporter::Feed& feed) { return har::ImportEach(in, feed); }, redact);
  if (!prepared) {
    errorLine("import:", prepared.error().text());
    return 1;
  }
  exporter::Prepared& p = *prepared;

  enum class Writer { kHAR, kHTML, kMarkdown };
  Writer writer;
  std::string ext = base::toLower(extensionOf(out));
  if (ext == ".har") {
    writer = Writer::kHAR;
  } else if (ext == ".htm" || ext == ".html") {
    writer = Writer::kHTML;
  } else if (ext == ".md") {
    writer = Writer::kMarkdown;
  } else {
    errorLine("export:", "output must end in .har, .md or .html");
    return 2;
  }

  // The output replaces an existing file only once it is whole: a failed
  // export leaves what was there.
  auto file = base::ReplacingFile::create(out);
  if (!file) {
    errorLine("export:", file.error().text());
    return 1;
  }
  const size_t flowCount = p.Flows.size(), issueCount = p.Issues.size();
  exporter::Output sink = [&](std::string_view piece) { return file->write(piece); };
  base::Result<void> written;
  switch (writer) {
    case Writer::kHAR:
      written = exporter::WriteHAR(sink, p.Flows, {.Issues = std::move(p.Issues), .Redacted = p.Redacted});
      break;
    case Writer::kHTML:
      written = exporter::WriteHTML(sink, p);
      break;
    case Writer::kMarkdown:
      written = exporter::WriteMarkdown(sink, p);
      break;
  }
  if (!written) {
    errorLine("export:", written.error().text());
    return 1;
  }
  if (base::Result<void> closed = file->commit(); !closed) {
    errorLine("export:", closed.error().text());
    return 1;
  }

  print(fmt::format("Wrote {} flows, {} issues to {} ({})\n", flowCount, issueCount, out,
                    redact ? "redacted" : "NOT redacted"));
  // The file is whole and on the disk: letting go of every record one by
  // one would only keep the caller waiting for the system to do the same.
  exitNow(0);
}

}  // namespace pelwin::cli
