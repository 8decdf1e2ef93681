#include "platform/local_time.h"

#include <time.h>

namespace zovi::platform {

LocalTime ToLocalTime(std::time_t t) {
  LocalTime local;
  if (localtime_s(&local.tm, &t) != 0) return local;
  // The offset is the local calendar time read as if it were UTC, less the moment itself.
  std::tm copy = local.tm;
  local.utcOffset = static_cast<long>(_mkgmtime(&copy) - t);
  char name[64] = {};
  std::size_t length = 0;
  if (_get_tzname(&length, name, sizeof name, local.tm.tm_isdst > 0 ? 1 : 0) == 0) local.zone = name;
  return local;
}

std::tm ToUtcTime(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

}  // namespace zovi::platform
