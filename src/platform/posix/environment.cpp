#include "platform/environment.h"

#include <cstdlib>

namespace zovi::platform {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

}  // namespace zovi::platform
