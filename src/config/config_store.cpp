#include "config/config_store.h"

#include "config/search_path.h"
#include "config/settings.h"
#include "platform/environment.h"

namespace zovi::config {

// Finds and reads the configuration file. The search list is fixed when the loader is made.
struct ConfigurationStore::Loader {
  std::vector<std::string> searchPaths;
  std::string configName;  // the base name the search looks for
  std::string configFile;  // a file named by the user, read without a search
  SettingsMap settings;
  std::string configFileUsed;  // the file that was read, empty when none was found
  std::vector<UnknownKey> unknownKeys;
};

std::unique_ptr<ConfigurationStore::Loader> ConfigurationStore::createLoader(std::string_view systemDir) {
  auto loader = std::make_unique<Loader>();
  loader->searchPaths = SearchDirectories(platform::HomeFolder(), WorkingDirectory(), systemDir);
  return loader;
}

ConfigurationStore::ConfigurationStore(std::shared_ptr<ApplicationBuildInfo> buildInfo,
                                       std::string configFile, std::string_view systemDir)
    : buildInfo(std::move(buildInfo)), configFile(std::move(configFile)), v(createLoader(systemDir)) {}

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
  v->configFileUsed = path;
  v->unknownKeys = FindUnknownKeys(v->settings);

  if (auto err = DecodeSettings(v->settings, target))
    return Wrap("error mapping configuration file entries: ", *err);
  return std::nullopt;
}

const std::string& ConfigurationStore::ConfigFileUsed() const { return v->configFileUsed; }

const std::vector<std::string>& ConfigurationStore::SearchPaths() const { return v->searchPaths; }

const std::vector<UnknownKey>& ConfigurationStore::UnknownKeys() const { return v->unknownKeys; }

std::unique_ptr<ConfigurationStore> NewConfigurationStore(std::shared_ptr<ApplicationBuildInfo> buildInfo,
                                                          std::string configFile,
                                                          std::string_view systemDir) {
  return std::make_unique<ConfigurationStore>(std::move(buildInfo), std::move(configFile), systemDir);
}

}  // namespace zovi::config
