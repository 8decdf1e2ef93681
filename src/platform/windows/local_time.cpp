#include "platform/local_time.h"

#include <time.h>
#include <windows.h>

namespace zovi::platform {

LocalTime ToLocalTime(std::time_t t) {
  LocalTime local;
  if (localtime_s(&local.tm, &t) != 0) return local;
  // The offset is the local calendar time read as if it were UTC, less the moment itself.
  std::tm copy = local.tm;
  local.utcOffset = static_cast<long>(_mkgmtime(&copy) - t);
  // Windows names its zones in full ("W. Europe Standard Time"); it has no abbreviations.
  TIME_ZONE_INFORMATION zone{};
  if (GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID) {
    const wchar_t* name = local.tm.tm_isdst > 0 ? zone.DaylightName : zone.StandardName;
    char text[128] = {};
    if (WideCharToMultiByte(CP_UTF8, 0, name, -1, text, sizeof text, nullptr, nullptr) > 0) local.zone = text;
  }
  return local;
}

std::tm ToUtcTime(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

}  // namespace zovi::platform
