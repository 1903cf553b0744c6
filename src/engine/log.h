// The engine's warnings travel as a printf-style format and typed arguments
// rather than finished text, so that whoever receives them can recognise a
// warning by its format and look at its arguments (the host of a refused
// handshake, say) without parsing a sentence.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace pelwin::engine {

using LogArg = std::variant<int64_t, std::string, base::Error>;

class Logger {
 public:
  virtual ~Logger() = default;
  // Every warning arrives as "[%03d] WARN: " + message + "\n": the engine's
  // running request number (its low 16 bits) first, then the message's own
  // arguments.
  virtual void Printf(std::string_view format, std::span<const LogArg> args) = 0;
};

// Formats like Go's fmt.Sprintf for the verbs the engine uses: %d (with
// flags and width, such as %03d), %s, %v, %q and %%. An error prints as its
// text. A verb without an argument, an argument of the wrong kind or
// arguments left over are written into the text as Go does ("%!d(MISSING)",
// "%!d(string=x)", "%!(EXTRA int64=1)"), never dropped.
std::string formatf(std::string_view format, std::span<const LogArg> args);

// The text %v gives for one argument.
std::string argText(const LogArg& arg);

}  // namespace pelwin::engine
