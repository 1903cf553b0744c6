#include "base/flag.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/quote.h"

namespace pelwin::base::flag {
namespace {

// strconv.ParseBool.
std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t at; (at = s.find(from, pos)) != std::string_view::npos; pos = at + from.size()) {
    out.append(s.substr(pos, at - pos)).append(to);
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace

void FlagSet::boolVar(bool* dest, std::string name, std::string usage) {
  flags_.push_back(Bool{std::move(name), std::move(usage), dest, *dest});
  std::sort(flags_.begin(), flags_.end(), [](const Bool& a, const Bool& b) { return a.name < b.name; });
}

std::string FlagSet::usage() const {
  std::string out = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  for (const Bool& f : flags_) {
    std::string line = "  -" + f.name;
    // One-letter booleans keep their text on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += replaceAll(f.usage, "\n", "\n    \t");
    if (f.def) line += " (default true)";
    out += line + "\n";
  }
  return out;
}

void FlagSet::failf(std::string msg) {
  output_ = msg + "\n" + usage();
  error_ = std::move(msg);
}

Outcome FlagSet::parse(const std::vector<std::string>& args) {
  output_.clear();
  error_.clear();
  Outcome outcome = Outcome::kParsed;
  // An index into the arguments rather than erasing each option from the
  // front, which would make a long list quadratic.
  size_t next = 0;
  while (next < args.size() && parseOne(args[next], next, outcome)) {
  }
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return outcome;
}

bool FlagSet::parseOne(const std::string& s, size_t& next, Outcome& outcome) {
  if (s.size() < 2 || s[0] != '-') return false;
  size_t minuses = 1;
  if (s[1] == '-') {
    ++minuses;
    if (s.size() == 2) {  // "--" ends the options
      ++next;
      return false;
    }
  }
  std::string name = s.substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    failf("bad flag syntax: " + s);
    outcome = Outcome::kError;
    return false;
  }
  ++next;
  std::optional<std::string> value;
  // The name is never empty, so an "=" in first place is part of no value.
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
  }
  auto it = std::find_if(flags_.begin(), flags_.end(), [&](const Bool& f) { return f.name == name; });
  if (it == flags_.end()) {
    if (name == "help" || name == "h") {
      output_ = usage();
      outcome = Outcome::kHelp;
      return false;
    }
    failf("flag provided but not defined: -" + name);
    outcome = Outcome::kError;
    return false;
  }
  if (!value) {
    *it->dest = true;
    return true;
  }
  auto b = parseBool(*value);
  // A bad value leaves the option false, as the usual parser does.
  *it->dest = b.value_or(false);
  if (!b) {
    failf(fmt::format("invalid boolean value {} for -{}: parse error", quote(*value), name));
    outcome = Outcome::kError;
    return false;
  }
  return true;
}

}  // namespace pelwin::base::flag
