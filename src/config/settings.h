// The settings read from a configuration file: a tree of typed values under lower-case keys,
// and the decoding of that tree onto the configuration record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/configuration.h"

namespace zovi::config {

struct SettingValue;
using SettingsMap = std::map<std::string, SettingValue, std::less<>>;

// One typed value. Lists are kept only as their kind: no setting takes a list, so their elements
// are never looked at.
struct SettingValue {
  enum class Kind { Null, Bool, Int, Float, Timestamp, Text, List, Map };

  Kind kind = Kind::Null;
  bool boolean = false;         // Bool
  bool negative = false;        // Int: sign and magnitude, so every 64-bit integer of either sign fits
  std::uint64_t magnitude = 0;  // Int
  double number = 0;            // Float
  std::string text;             // Text, and Timestamp as written
  std::shared_ptr<const SettingsMap> map;  // Map, never null for that kind
};

// The name of a value's kind in messages ("string", "int", "map", ...).
std::string_view KindName(SettingValue::Kind kind);

// Types one plain (unquoted) scalar by the YAML 1.1 rules: null, bool, int, float, timestamp or text.
SettingValue TypePlainScalar(std::string_view text);

// Parses the first YAML document of `text` into settings. An empty or null document gives no
// settings; a top level other than a mapping is an error. Errors read "yaml: line N: problem".
Result<SettingsMap> ParseSettings(std::string_view text);

// Copies the settings onto `configuration`, field by field; fields without a setting keep their
// values. All failures are collected into one error ("N error(s) decoding: ...").
Status DecodeSettings(const SettingsMap& settings, Configuration& configuration);

// A key of the settings that names no setting, and the known key path nearest to it
// ("hamlibProxyServer.targetUrl").
struct UnknownKey {
  std::string key;  // the path as read: lower case, parts joined by "."
  std::string closestKey;
};

// Every key path that reaches no field of the record, in key order. Group names alone (an empty
// group) are known.
std::vector<UnknownKey> FindUnknownKeys(const SettingsMap& settings);

}  // namespace zovi::config
