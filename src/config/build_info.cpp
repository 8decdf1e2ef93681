#include "config/build_info.h"

#include "build_values.h"

namespace zovi::config {

const char* const ApplicationBuildVersion = ZOVI_BUILD_VERSION;
const char* const ApplicationBuildTimestamp = ZOVI_BUILD_TIMESTAMP;
const char* const ApplicationBuildHash = ZOVI_BUILD_HASH;

std::shared_ptr<ApplicationBuildInfo> CreateApplicationBuildInfo() {
  return std::make_shared<ApplicationBuildInfo>(
      ApplicationBuildInfo{ApplicationBuildVersion, ApplicationBuildTimestamp, ApplicationBuildHash});
}

}  // namespace zovi::config
