// The client with which the window sends replayed and composed requests:
// every request through the local proxy (https through CONNECT), servers
// verified against the system's roots and the program's own authority, so
// that intercepted answers verify too.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "engine/client.h"
#include "source/proxy/ca.h"

namespace pelwin::proxy {

// No time limit, no cookies, redirects followed as an ordinary HTTP client
// does. Safe to use from several threads at once. Errors read
// "pelwin: proxy address %q: ...".
base::Result<std::shared_ptr<engine::Client>> NewClient(const CA& ca, std::string_view address);

}  // namespace pelwin::proxy
