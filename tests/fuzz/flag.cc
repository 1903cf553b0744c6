// The option parser over argument lists (one argument per line): it ends
// in one of its outcomes, and what it leaves is the tail of the list.
#include <algorithm>
#include <string>
#include <vector>

#include "base/flag.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelwin;
  std::vector<std::string> args;
  for (std::string_view a : fuzz::split(fuzz::text(data, size), '\n', size + 1)) args.emplace_back(a);
  bool ca = false, other = true;
  base::flag::FlagSet fs("restore-system");
  fs.boolVar(&ca, "ca", "also remove the Pelwin CA from the trust store");
  fs.boolVar(&other, "x", "a second option");
  auto outcome = fs.parse(args);
  const auto& rest = fs.args();
  fuzz::check(rest.size() <= args.size(), "what is left is no longer than what came");
  fuzz::check(std::equal(rest.begin(), rest.end(), args.end() - static_cast<std::ptrdiff_t>(rest.size())),
              "what is left is the tail of the arguments");
  if (outcome == base::flag::Outcome::kParsed) {
    fuzz::check(fs.output().empty() && fs.error().empty(), "a clean parse says nothing");
  } else {
    fuzz::check(!fs.output().empty(), "help and complaints come with the option list");
  }
  return 0;
}
