// Calendar time in the local time zone and in UTC.
#pragma once

#include <ctime>
#include <string>

namespace zovi::platform {

struct LocalTime {
  std::tm tm{};
  long utcOffset = 0;  // seconds east of UTC
  std::string zone;    // the zone's abbreviation ("CET"), or its name where the system has none
};

LocalTime ToLocalTime(std::time_t t);
std::tm ToUtcTime(std::time_t t);

}  // namespace zovi::platform
