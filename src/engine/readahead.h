// A body read ahead on a thread of its own while the caller's thread writes
// what came before, so that reading one side (decrypting its records,
// keeping the capture) and writing the other (encrypting) overlap instead of
// taking turns. Both directions of a large TLS body use it: a download to
// the client and an upload to the origin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace pelwin::engine {

// How a piped body ended.
struct PipeOutcome {
  int64_t sent = 0;                       // bytes written
  std::optional<base::Error> readError;   // what a read failed with
  std::optional<base::Error> writeError;  // what a write failed with, as the writer said it
  bool endedEarly = false;                // the source ended before its length

  bool whole(int64_t length) const { return sent == length && !readError && !writeError && !endedEarly; }
};

struct PipeOptions {
  size_t slots = 4;         // pieces in flight, the one being written among them
  size_t piece = 1 << 20;   // the most one read takes
};

// Reads at most `n` bytes into `buf`: how many, 0 at the source's end.
using PipeRead = std::function<base::Result<size_t>(char* buf, size_t n)>;
using PipeWrite = std::function<base::Result<void>(std::string_view)>;

// Writes the first `length` bytes that `read` gives to `write`, `read`
// running on a second thread up to `slots` pieces ahead. The first failure
// on either side ends it. Once the writing has stopped, and before the
// reader is waited for, `stopping` learns how it went: a read in progress
// may be waiting on its source, which only the caller can end. None when no
// thread could be started; nothing was read then.
std::optional<PipeOutcome> pipeAhead(int64_t length, const PipeOptions& options, const PipeRead& read,
                                     const PipeWrite& write,
                                     const std::function<void(const PipeOutcome&)>& stopping = {});

}  // namespace pelwin::engine
