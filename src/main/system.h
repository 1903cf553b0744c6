// The subcommands around the certificate authority and the system setup,
// and the system manager the desktop mode routes the computer with.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "main/cli.h"
#include "source/proxy/ca.h"
#include "sysproxy/sysproxy.h"

namespace pelwin::cli {

// How restore-system and the desktop mode make their manager:
// sysproxy::New, or a stand-in in tests. The authority's certificate comes
// as its DER bytes.
using ManagerMaker = std::function<base::Result<std::unique_ptr<sysproxy::Manager>>(
    std::string_view listenAddr, std::string certDER, std::string pemPath, std::string journalPath)>;

// restore-system over managers from `make`; returns the exit status.
int restoreSystem(const Args& args, const ManagerMaker& make);

// The desktop mode's manager for the proxy listening at `listenAddr` with
// authority `ca`; none, after a "system:" warning, when it cannot be made.
// It may lack a back-end: the window asks Supported itself.
std::unique_ptr<sysproxy::Manager> systemManager(std::string_view listenAddr, const proxy::CA& ca,
                                                 const ManagerMaker& make = sysproxy::New);

}  // namespace pelwin::cli
