// What the machine's name look-up can do. A bare root without /etc/hosts cannot resolve
// "localhost"; the few cases about looking that name up skip there (see skip_allowlist.txt).
#pragma once

#include <netdb.h>

namespace zovi::testing {

inline bool LocalhostResolves() {
  addrinfo* found = nullptr;
  bool ok = getaddrinfo("localhost", nullptr, nullptr, &found) == 0;
  if (found != nullptr) freeaddrinfo(found);
  return ok;
}

}  // namespace zovi::testing
