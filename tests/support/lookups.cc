// Preloaded (LD_PRELOAD) into the programs that end-to-end tests start:
// every host name such a program looks up resolves to 127.0.0.1, so that
// nothing it tries to reach lies beyond this machine, and each name is
// noted, one a line, in the file that PELWIN_LOOKUPS names.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using getaddrinfoFn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

bool numeric(const char* node) {
  in_addr a4;
  in6_addr a6;
  return inet_pton(AF_INET, node, &a4) == 1 || inet_pton(AF_INET6, node, &a6) == 1;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  static const auto real = reinterpret_cast<getaddrinfoFn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node == nullptr || numeric(node)) return real(node, service, hints, res);
  if (const char* log = std::getenv("PELWIN_LOOKUPS")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", node);
      std::fclose(f);
    }
  }
  struct addrinfo h = {};
  if (hints != nullptr) h = *hints;
  h.ai_family = AF_INET;
  h.ai_flags |= AI_NUMERICHOST;
  return real("127.0.0.1", service, &h, res);
}
