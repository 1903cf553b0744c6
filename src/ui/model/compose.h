// The header editor's text form and the requests the composer builds: what
// the replay, composer and breakpoint windows turn into text and back, and
// the texts that report a sent request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/header.h"
#include "base/time.h"
#include "engine/client.h"

namespace pelwin::ui {

// One "Name: value" line per value, names in byte order, lines joined by
// line feeds (none after the last); empty for an empty header.
std::string headerText(const base::Header& header);

// The header of an edited text: blank lines are skipped, names are
// canonicalised and repeated names keep every value in order. A line
// without a colon or without a name fails with its 1-based number and the
// trimmed line quoted.
base::Result<base::Header> parseHeaderText(std::string_view text);

// The request of the composer's four fields: the method trimmed and
// upper-cased (GET when empty), an absolute http or https URL, the header
// of parseHeaderText exactly (nothing is added), and the body with its
// length when it is not empty.
base::Result<engine::Request> buildRequest(std::string_view method, std::string_view url, std::string_view headers,
                                           std::string_view body);

// A copy without pseudo-header names (":authority", ":path"), which
// imported files may carry and no HTTP/1.1 request can.
base::Header replayHeaders(const base::Header& header);

// The status messages of a finished send; `elapsed` is written rounded to
// the millisecond ("87ms", "1.5s", "1m2.5s").
std::string replayedText(int64_t flowID, int status, base::Duration elapsed);
std::string sentText(int status, base::Duration elapsed);

}  // namespace pelwin::ui
