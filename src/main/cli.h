// What every subcommand shares: the usage text, exit statuses, error lines
// and the settings they read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "source/proxy/proxy.h"
#include "store/store.h"

namespace pelwin::cli {

using Args = std::vector<std::string>;

inline constexpr std::string_view kUsage =
    "usage: pelwin [gui] [:port]         open the GUI (the default)\n"
    "       pelwin proxy [:port]         headless proxy, live issues on stdout\n"
    "       pelwin report <file.har>     diagnose a HAR, print the issues\n"
    "       pelwin export [-no-redact] <in.har> <out.har|out.md|out.html>\n"
    "       pelwin export-ca [dir]       write the root CA + install instructions\n"
    "       pelwin restore-system [-ca]  undo the GUI's system setup\n"
    "       pelwin version\n";

// Flushes both streams and ends the process at once, without running the
// destructors of objects that live threads may still use.
[[noreturn]] void exitNow(int status);
// The usage text on standard error, status 2.
[[noreturn]] void usage();
// "tag error" on standard error.
void errorLine(std::string_view tag, std::string_view error);
// An error line, then status 1.
[[noreturn]] void fatal(std::string_view tag, std::string_view error);

// A port argument: one leading ":" dropped, then a whole decimal integer
// from 1 to 65535; none otherwise.
std::optional<int64_t> portArg(std::string_view arg);

// The settings to use and the settings file's path (empty when the
// configuration folder is unknown: nothing may be saved then). A faulty file
// gives the defaults and one "settings:" warning line; either way the
// process-wide slow-response threshold is set from the result, unless the
// path is unknown.
struct LoadedSettings {
  settings::Settings settings;
  std::string path;
};
LoadedSettings loadSettings();

// The handlers; each returns the process's exit status.
int guiCmd(const Args& args);
int proxyCmd(const Args& args);
int reportCmd(const Args& args);
int exportCmd(const Args& args);
int exportCACmd(const Args& args);
int restoreSystemCmd(const Args& args);

}  // namespace pelwin::cli
