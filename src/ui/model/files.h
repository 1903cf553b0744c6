// What the window's File and Flow menus do to files: sessions (the whole
// capture as HAR, never redacted) saved and opened again, HAR files
// imported beside what is captured, and the HAR and report exports
// (redacted unless the user says not to), with the texts that report them.
#pragma once

#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "capture/flow.h"
#include "export/har.h"
#include "store/store.h"

namespace pelwin::ui {

// The names the save pickers propose, and the one extension they all filter on.
inline constexpr std::string_view kSessionFileName = "pelwin-session.har";
inline constexpr std::string_view kExportFileName = "pelwin-export.har";
inline constexpr std::string_view kReportHTMLName = "pelwin-report.html";
inline constexpr std::string_view kReportMarkdownName = "pelwin-report.md";
inline constexpr std::string_view kHarExt = ".har";

// The report formats as the export window offers them.
inline constexpr std::string_view kFormatHTML = "HTML";
inline constexpr std::string_view kFormatMarkdown = "Markdown";

// The whole store, its issues with it; gives the number of flows written.
base::Result<int> SaveSession(const store::Store& st, const exporter::Output& out);
// Replaces the store's flows with those of the document, numbers as the
// file gives them. Nothing changes when the document does not read.
base::Result<int> LoadSession(store::Store& st, std::istream& in);
// Adds the file's flows after those held. In a store that has seen flows
// before, the numbers (and the replay links) are lifted above the highest
// number it has seen, so that nothing collides. Only a regular file is
// read: anything else is refused at once (base::InFile).
base::Result<int> ImportHar(store::Store& st, const std::string& path);

base::Result<void> exportHAR(const exporter::Output& out, std::span<const capture::FlowPtr> flows, bool redact);
// Markdown for kFormatMarkdown, HTML for anything else.
base::Result<void> exportReport(const exporter::Output& out, std::span<const capture::FlowPtr> flows, bool redact,
                                std::string_view format);

// " (redacted)" or " (NOT redacted)", the end of an export's report.
std::string_view redactedNote(bool redacted);

// The name a report export proposes, and its extension.
std::string_view reportFileName(std::string_view format);
std::string_view reportExt(std::string_view format);

// "<op> <path>: <cause>": the report of a file that could not be written
// ("write") or read ("open").
std::string fileFailure(std::string_view op, std::string_view path, const base::Error& e);

// The authority's certificate written into `folder` (the authority made
// first when it has no files yet): the PEM file's path, or what failed.
std::string exportCA(const std::string& folder);

}  // namespace pelwin::ui
