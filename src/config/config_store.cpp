#include "config/config_store.h"

#include "config/search_path.h"
#include "config/settings.h"
#include "platform/environment.h"

namespace zovi {

// Finds and reads the configuration file. The search list is fixed when the loader is made.
struct ConfigurationStore::Loader {
  std::vector<std::string> searchPaths;
  std::string configName;  // the base name the search looks for
  std::string configFile;  // a file named by the user, read without a search
  SettingsMap settings;
};

std::unique_ptr<ConfigurationStore::Loader> ConfigurationStore::createLoader() {
  auto loader = std::make_unique<Loader>();
  loader->searchPaths = SearchDirectories(platform::HomeFolder(), WorkingDirectory());
  return loader;
}

ConfigurationStore::ConfigurationStore(std::shared_ptr<ApplicationBuildInfo> buildInfo,
                                       std::string configFile)
    : buildInfo(std::move(buildInfo)), configFile(std::move(configFile)), v(createLoader()) {}

ConfigurationStore::~ConfigurationStore() = default;

Status ConfigurationStore::ReadConfiguration() {
  return readConfig("zovi-proxy-config", configFile, configuration);
}

Status ConfigurationStore::readConfig(const std::string& defaultFilename, const std::string& fileName,
                                      Configuration& target) {
  std::string path;
  if (!fileName.empty()) {
    v->configFile = fileName;
    path = fileName;
  } else {
    v->configName = defaultFilename;
    path = FindConfigFile(v->searchPaths, v->configName);
    if (path.empty()) return std::nullopt;  // no file is no error
  }

  auto content = ReadWholeFile(path);
  if (!content) return Wrap("error reading configuration file: ", content.error());
  auto settings = ParseSettings(*content);
  if (!settings) return Wrap("error reading configuration file: While parsing config: ", settings.error());
  v->settings = std::move(*settings);

  if (auto err = DecodeSettings(v->settings, target))
    return Wrap("error mapping configuration file entries: ", *err);
  return std::nullopt;
}

std::unique_ptr<ConfigurationStore> NewConfigurationStore(std::shared_ptr<ApplicationBuildInfo> buildInfo,
                                                          std::string configFile) {
  return std::make_unique<ConfigurationStore>(std::move(buildInfo), std::move(configFile));
}

}  // namespace zovi
