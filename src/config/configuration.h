// The configuration record: every setting of the program, all false, empty or 0 at first.
#pragma once

#include <cstdint>
#include <string>

namespace zovi::config {

struct ConfigurationGlobal {
  bool InsecureTls = false;
  bool TestConnection = false;
  std::string LogLevel;
  bool NoLogFiles = false;
};

struct ConfigurationHamlibProxyServer {
  std::string IpAddress;
  std::uint16_t Port = 0;
  std::string TargetUrl;
};

struct Configuration {
  ConfigurationGlobal Global;
  ConfigurationHamlibProxyServer HamlibProxyServer;
};

}  // namespace zovi::config
