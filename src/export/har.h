// Flows and their issues as one HAR 1.2 document: the window's session files
// (the whole store, never redacted) and the HAR exports. Beside the standard
// members every entry and the log carry an extension object "_pelwin", from
// which the HAR reader gives back flow numbers, client addresses, replay
// links and truncation marks.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/error.h"
#include "base/time.h"
#include "capture/flow.h"
#include "diag/diag.h"

namespace pelwin::exporter {

// What the writer takes beside the flows.
struct HARMeta {
  std::vector<diag::Issue> Issues;  // as a store snapshot gives them
  bool Redacted = false;            // whether the flows went through the redactor
  base::Time SavedAt;               // the zero time stands for now
};

// Where the document goes; called with consecutive pieces of it. The first
// failure ends the writing and is returned as it is.
using Output = std::function<base::Result<void>(std::string_view)>;

// Writes the flows, in the given order, with their issues: flow issues on
// their entry, session issues on the log, issues of flows not in the list
// nowhere. Nothing in the flows can make the encoding fail.
base::Result<void> WriteHAR(const Output& out, std::span<const capture::FlowPtr> flows, const HARMeta& meta);

using base::statusText;

}  // namespace pelwin::exporter
