// HAR files as a source of flows: captures saved by browsers and other tools,
// and our own session and export files, which carry an extension object on
// every entry that gives back flow numbers, client addresses, replay links
// and truncation marks.
//
// The reader only converts. Putting the flows into a store, grouping them
// into sessions and diagnosing them is the caller's business; issues stored
// in a file are never read back.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "capture/flow.h"

namespace pelwin::har {

// Records that nobody else holds yet, each made once and never moved: a
// store can take them as they are (and renumber them), or they can be
// shared read-only.
using Records = std::vector<std::shared_ptr<capture::Flow>>;

// Entries without our extension keep at most this much of each body.
inline constexpr size_t kForeignBodyCap = 256 * 1024;

// Reads the file at `path`. A file that cannot be opened or read gives the
// file system's error ("open x.har: no such file or directory").
base::Result<std::vector<capture::Flow>> Import(const std::string& path);

// Reads `in` to its end and decodes what it held. A stream that shows
// early that it holds no JSON (a device, random bytes) is read no further.
base::Result<std::vector<capture::Flow>> Read(std::istream& in);

// Decodes a whole document: one flow per entry, in file order, or the first
// failure and no flows at all. Failures are the JSON decoder's texts
// ("unexpected end of JSON input", "json: log.entries[0].response.status:
// expected an integer, found a string").
base::Result<std::vector<capture::Flow>> Decode(std::string_view doc);

// The same three, giving shared records: what a store or an export takes,
// without a copy of every record on the way.
base::Result<Records> ImportShared(const std::string& path);
base::Result<Records> ReadShared(std::istream& in);
base::Result<Records> DecodeShared(std::string_view doc);

// Receives records as they are decoded, in file order, each with its final
// number. With `restart` set, the records handed over before are void, and
// the batches from then on start again from the first entry.
using Take = std::function<void(Records batch, bool restart)>;

// DecodeShared and ImportShared for a caller that works on the first
// records while the rest are read. On failure the records handed over so
// far are void too, as if none had come.
base::Result<void> DecodeEach(std::string_view doc, const Take& take);
base::Result<void> ImportEach(const std::string& path, const Take& take);

}  // namespace pelwin::har
