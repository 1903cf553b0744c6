// What the inspector shows of bodies, queries and whole exchanges: the
// classification of a body, the JSON pretty form, the hex dump, the request
// and status lines, sorted header and query pairs, and the raw dump.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/header.h"
#include "base/url.h"
#include "capture/flow.h"

namespace pelwin::ui {

// The body kinds: "empty", "json", "image", "text", "hex".
inline constexpr std::string_view kBodyEmpty = "empty";
inline constexpr std::string_view kBodyJSON = "json";
inline constexpr std::string_view kBodyImage = "image";
inline constexpr std::string_view kBodyText = "text";
inline constexpr std::string_view kBodyHex = "hex";

// The Body tab shows at most this much of a body.
inline constexpr size_t kBodyCap = 65536;

// How a body is shown, from its Content-Type and its bytes.
std::string_view bodyKind(std::string_view contentType, std::string_view body);
// The tests of bodyKind, in its order; the content type comes trimmed and
// lower-cased.
bool looksJSON(std::string_view contentType, std::string_view body);
bool looksImage(std::string_view contentType, std::string_view body);
bool looksText(std::string_view contentType, std::string_view body);

// The body decoded as JSON and written again with two-space indentation,
// object members sorted by key and numbers in their shortest form; none
// when it does not decode.
std::optional<std::string> prettyJSON(std::string_view body);

// Sixteen bytes a line: offset, hex digits in two groups of eight, and the
// printable ASCII characters. Empty for an empty body.
std::string hexDump(std::string_view body);
// The dump by its lines ("rows"), for views that write out only the part
// they show: how many rows, the length of one with its line feed, the
// length of rows [row0, row1), and those rows appended to `out`.
size_t hexRows(std::string_view body);
size_t hexRowSize(std::string_view body, size_t row);
size_t hexRowsSize(std::string_view body, size_t row0, size_t row1);
void appendHexRows(std::string& out, std::string_view body, size_t row0, size_t row1);

// The first kBodyCap bytes.
std::string_view capBytes(std::string_view body);
// The suffix of a body shown only in part; `length` is its length as held.
std::string truncNote(size_t length);

struct bodyView {
  std::string kind;  // "json" may turn into "text", anything but text into "hex"
  std::string text;  // empty for "empty" and "image"
};
// What the Body tab shows for a body of `kind`: at most kBodyCap bytes of
// it, with truncNote when that is not all or the capture cut the body.
bodyView bodyViewKind(std::string_view kind, std::string_view body, bool truncated);

using kvPair = std::pair<std::string, std::string>;

// The query's pairs by name in byte order, the values of a name in their
// order; none without a URL. Pairs that do not decode are left out.
std::vector<kvPair> queryRows(const std::optional<base::Url>& url);
// The header's pairs by name in byte order, the values of a name in order.
std::vector<kvPair> sortedHeaderKV(const base::Header& header);

// The header and query tables show at most this many pairs, and the
// inspector this many issue cards, and then the line moreRows; every pair
// is in the Raw tab. A head of 100 000 headers would otherwise cost seconds
// and gigabytes of rows each time it is selected.
inline constexpr size_t kTableRows = 200;
// A value of a table row shows at most this many characters, the last of
// them "…"; laying out a megabyte of cookie takes seconds. The Raw tab
// has it whole.
inline constexpr int kCellChars = 4096;
// "… and N more", for the `hidden` pairs a table leaves out.
std::string moreRows(size_t hidden);

// The response's head came in: its status, headers and what arrived of its
// body are shown even when the exchange failed afterwards.
bool responseArrived(const capture::Flow& flow);

// "GET /path?q HTTP/1.1"; the protocol defaults to HTTP/1.1.
std::string requestLine(const capture::Message& req);
// "HTTP/1.1 404 Not Found"; no phrase for a code without a standard one.
std::string statusLine(const capture::Message& resp);

// A whole body as the Raw tab shows it: a hex dump when it classifies as
// binary, else its bytes as text.
std::string rawBody(std::string_view body, std::string_view contentType);
// The exchange as text: request line, headers, body; then the error, or
// the status line, headers and body of the response.
std::string rawDump(const capture::Flow& flow);

// rawDump in the order of its parts: texts of its own, and the bodies as
// views into the flow, each to be written as its bytes or, with `hex`, as
// its hex dump. A view that shows the dump of a large body can then write
// out only the lines on screen.
struct rawPart {
  std::string text;       // a part of its own, when `body` is empty
  std::string_view body;  // a body of the flow
  bool hex = false;       // the body is shown as hexDump

  bool operator==(const rawPart&) const = default;
};
std::vector<rawPart> rawParts(const capture::Flow& flow);

}  // namespace pelwin::ui
