// What the machine's name look-up can do. A bare root without /etc/hosts cannot resolve
// "localhost"; cases that need the name say so instead of failing.
#pragma once

#include <netdb.h>

#include <iostream>
#include <string_view>

namespace zovi {

inline bool LocalhostResolves() {
  addrinfo* found = nullptr;
  bool ok = getaddrinfo("localhost", nullptr, nullptr, &found) == 0;
  if (found != nullptr) freeaddrinfo(found);
  return ok;
}

// True when `text` names localhost (in any case) and this machine cannot resolve it; prints why.
inline bool SkipForLocalhost(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower.find("localhost") == std::string::npos || LocalhostResolves()) return false;
  std::cout << "[ SKIPPED  ] case '" << text << "': \"localhost\" does not resolve on this machine\n";
  return true;
}

}  // namespace zovi
