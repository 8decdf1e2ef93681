#include "platform/local_time.h"

namespace zovi::platform {

LocalTime ToLocalTime(std::time_t t) {
  LocalTime local;
  localtime_r(&t, &local.tm);
  local.utcOffset = local.tm.tm_gmtoff;
  if (local.tm.tm_zone != nullptr) local.zone = local.tm.tm_zone;
  return local;
}

std::tm ToUtcTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

}  // namespace zovi::platform
