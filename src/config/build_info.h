// Build information: version, build time and source revision, fixed by the build.
#pragma once

#include <memory>
#include <string>

namespace zovi::config {

extern const char* const ApplicationBuildVersion;    // e.g. "0.1.0"
extern const char* const ApplicationBuildTimestamp;  // e.g. "2026-12-15T23:08:39+0000"
extern const char* const ApplicationBuildHash;       // seven lower-case hex digits

struct ApplicationBuildInfo {
  std::string Version;
  std::string Timestamp;
  std::string Hash;
};

std::shared_ptr<ApplicationBuildInfo> CreateApplicationBuildInfo();

}  // namespace zovi::config
