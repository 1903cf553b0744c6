#include <cstdio>

#include "main/cli.h"
#include "rules/rules.h"
#include "version/version.h"

int main(int argc, char** argv) {
  using namespace pelwin::cli;
  // Tests and scripts read the output line by line as it comes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  pelwin::rules::RegisterAll();

  Args rest;
  for (int i = 2; i < argc; ++i) rest.emplace_back(argv[i]);
  if (argc < 2) exitNow(guiCmd({}));
  std::string_view first = argv[1];
  if (!first.empty() && first[0] == ':') {
    Args all{std::string(first)};
    all.insert(all.end(), rest.begin(), rest.end());
    exitNow(guiCmd(all));
  }
  if (first == "gui") exitNow(guiCmd(rest));
  if (first == "proxy") exitNow(proxyCmd(rest));
  if (first == "report") exitNow(reportCmd(rest));
  if (first == "export") exitNow(exportCmd(rest));
  if (first == "export-ca") exitNow(exportCACmd(rest));
  if (first == "restore-system") exitNow(restoreSystemCmd(rest));
  if (first == "-h" || first == "help" || first == "-help" || first == "--help") {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    exitNow(0);
  }
  if (first == "version" || first == "-version" || first == "--version") {
    std::printf("pelwin %s\n", pelwin::version::String().c_str());
    exitNow(0);
  }
  usage();
}
