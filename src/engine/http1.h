// What both sides of the engine share about HTTP/1: the limits on heads, the
// field and token rules, and reading a message with Beast from one of our
// connections. Only the engine's own sources include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include "base/error.h"
#include "base/header.h"
#include "engine/conn.h"
#include "engine/trace.h"

namespace pelwin::engine {

using boost::system::error_code;

// Generous on purpose: browsers send large cookies, and a limit is there to
// stop abuse, not to be met.
inline constexpr uint64_t kHeadLimit = 1 << 20;
// Fields per head. Every field kept costs memory in the record of the
// exchange, and a head within the byte limit may hold hundreds of thousands
// of tiny ones.
inline constexpr size_t kMaxFields = 10000;
// A chunked body's trailer went past the limits of a head.
inline constexpr base::ErrorKind kTrailersTooLarge{"trailers too large"};

// A value without its optional white space (blanks and tabs) around it.
std::string_view trimOWS(std::string_view v);
// ASCII case folding only: header names and tokens are ASCII.
bool equalFoldASCII(std::string_view a, std::string_view b);
// Whether a comma-separated list holds `token`; in the second form, any of
// `values`.
bool hasToken(std::string_view list, std::string_view token);
bool hasToken(std::span<const std::string> values, std::string_view token);
bool isWebSocket(const base::Header& h);
// Go's httpguts.ValidHostHeader.
bool validHostHeader(std::string_view h);
bool validFieldValue(std::string_view v);

// A deadline or a stop ends an exchange with Go's context errors, whatever
// step it caught.
base::Error contextError(base::Error e);

// What reading from a connection with Beast keeps beside the parser: a
// failed read with its own text, which an error_code cannot carry, and
// whether the first byte was read, reported to the trace when there is one.
struct ReadState {
  Conn* conn = nullptr;
  std::optional<base::Error> err;
  std::shared_ptr<const ClientTrace> trace;
  bool sawByte = false;
  // Fields of the last head read, so that a trailer's own can be told
  // from them: Beast adds both to the same message.
  size_t headFields = 0;
};

// Whether a head holds more than kMaxFields fields.
template <class Fields>
bool tooManyFields(const Fields& fields) {
  size_t n = 0;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (++n > kMaxFields) return true;
  }
  return false;
}

// Reads a head into `parser`. What Beast refuses to hold by throwing (one
// field longer than it can keep) reads as a head over the limit. Made for
// the engine's parsers only (a request parser and the response parsers
// with a buffer body and without a body), in http1.cc.
template <class Parser>
error_code readHeader(ReadState& rs, boost::beast::flat_buffer& buffer, Parser& parser);

// One step of a body: up to `n` bytes into `buf` through the parser's
// buffer body, `got` set to how many came. For the parsers with a buffer
// body. A chunked body's trailer is held to a head's limits (bytes and
// fields); past them the read fails with a kTrailersTooLarge error in
// `rs.err`.
template <class Parser>
error_code readBody(ReadState& rs, boost::beast::flat_buffer& buffer, Parser& parser, char* buf, size_t n,
                    size_t& got);

// The error a body read ends with: the connection's own error when it had
// one, else what the parser found.
base::Error bodyError(const error_code& ec, const ReadState& rs);

}  // namespace pelwin::engine
