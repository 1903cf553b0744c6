// Command-line options read the way the usual flag package reads them, for
// the few subcommands that take any: "-name" or "--name", booleans with an
// optional "=value", parsing that stops at the first argument that is not
// an option, and the package's own complaints and option list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelwin::base::flag {

enum class Outcome {
  kParsed,  // go on with args()
  kHelp,    // -h or -help: show output(), exit status 0
  kError,   // a malformed or unknown option: show output(), exit status 2
};

class FlagSet {
 public:
  // `name` appears in the option list's heading ("Usage of <name>:").
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // A boolean option; `*dest` holds its default and receives its value.
  // `dest` must outlive parse().
  void boolVar(bool* dest, std::string name, std::string usage);

  Outcome parse(const std::vector<std::string>& args);

  // The arguments after the options.
  const std::vector<std::string>& args() const { return args_; }
  // What the parser had to say: the complaint line followed by the option
  // list, or the option list alone for help; empty after a clean parse.
  const std::string& output() const { return output_; }
  // The complaint alone ("flag provided but not defined: -x").
  const std::string& error() const { return error_; }
  // "Usage of <name>:" and one entry per option, sorted by name.
  std::string usage() const;

 private:
  struct Bool {
    std::string name;
    std::string usage;
    bool* dest;
    bool def;
  };
  // The option `s`, which stands at index `next` of the arguments; moves
  // `next` past what it took. False when parsing ends.
  bool parseOne(const std::string& s, size_t& next, Outcome& outcome);
  void failf(std::string msg);

  std::string name_;
  std::vector<Bool> flags_;
  std::vector<std::string> args_;
  std::string output_;
  std::string error_;
};

}  // namespace pelwin::base::flag
