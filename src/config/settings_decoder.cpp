// Decoding settings onto the configuration record: each setting is found by its key path (flat keys
// such as "global.loglevel" before nested ones), then converted to its field's type.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <variant>
#include <vector>

#include "base/text.h"
#include "config/settings.h"

namespace zovi::config {
namespace {

constexpr char kKeySeparator = '.';

// ---- Finding the settings that reach the record ----

// The value at `path`: at each level the longest run of path parts is tried as one key first, then
// shorter ones, so a flat key wins over the nested form of the same path.
const SettingValue* lookup(const SettingsMap& map, std::string_view path) {
  std::size_t end = path.size();
  while (true) {
    auto it = map.find(path.substr(0, end));
    if (it != map.end()) {
      if (end == path.size()) return &it->second;
      if (it->second.kind == SettingValue::Kind::Map) {
        if (const SettingValue* found = lookup(*it->second.map, path.substr(end + 1))) return found;
      }
    }
    if (end == 0) return nullptr;
    end = path.rfind(kKeySeparator, end - 1);
    if (end == std::string_view::npos) return nullptr;
  }
}

// Paths of every value that is not a mapping; null values leave none, nor do empty mappings.
void collectLeaves(const SettingsMap& map, bool top, std::string& path, std::set<std::string>& leaves) {
  for (const auto& [key, value] : map) {
    std::size_t length = path.size();
    if (!top) path += kKeySeparator;
    path += key;
    if (value.kind == SettingValue::Kind::Map) {
      collectLeaves(*value.map, false, path, leaves);
    } else if (value.kind != SettingValue::Kind::Null) {
      leaves.insert(path);
    }
    path.resize(length);
  }
}

// What one group key holds after the leaves are gathered again: a value of its own, or fields.
// A longer path under the same key wins over a value, at the group and at the field level.
struct GatheredGroup {
  const SettingValue* value = nullptr;
  bool nested = false;
  std::map<std::string, const SettingValue*, std::less<>> fields;
};
using Gathered = std::map<std::string, GatheredGroup, std::less<>>;

// Stands for a field that holds a mapping: only its kind matters.
const SettingValue kNestedMarker = [] {
  SettingValue marker;
  marker.kind = SettingValue::Kind::Map;
  return marker;
}();

std::string_view firstPart(std::string_view path) { return path.substr(0, path.find(kKeySeparator)); }

void gather(Gathered& gathered, std::string_view path, const SettingValue* value) {
  GatheredGroup& group = gathered[std::string(firstPart(path))];
  if (path.find(kKeySeparator) == std::string_view::npos) {
    group.value = value;
    return;
  }
  group.nested = true;
  std::string_view rest = path.substr(path.find(kKeySeparator) + 1);
  const SettingValue*& field = group.fields[std::string(firstPart(rest))];
  if (rest.find(kKeySeparator) != std::string_view::npos) {
    field = &kNestedMarker;
  } else if (field != &kNestedMarker) {
    field = value;
  }
}

// ---- Converting one value ----

// The entry named exactly `name`, else the first whose name matches it without regard to case.
template <typename Map>
const typename Map::mapped_type* findField(const Map& map, std::string_view name) {
  if (auto it = map.find(name); it != map.end()) return &it->second;
  for (const auto& [key, value] : map) {
    if (EqualFold(key, name)) return &value;
  }
  return nullptr;
}

std::string formatInteger(const SettingValue& value) {
  return (value.negative ? "-" : "") + std::to_string(value.magnitude);
}

// The shortest decimal form that reads back as the same number, without an exponent.
std::string formatFloat(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "+Inf" : "-Inf";
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buffer, end) : std::to_string(number);
}

std::string unconvertible(std::string_view path, std::string_view type, const SettingValue& value) {
  return "'" + std::string(path) + "' expected type '" + std::string(type) + "', got unconvertible type '" +
         std::string(KindName(value.kind)) + "'";
}

std::optional<std::string> convertBool(std::string_view path, const SettingValue& value, bool& out) {
  switch (value.kind) {
    case SettingValue::Kind::Bool:
      out = value.boolean;
      return std::nullopt;
    case SettingValue::Kind::Int:
      out = value.magnitude != 0;
      return std::nullopt;
    case SettingValue::Kind::Float:
      out = value.number != 0;
      return std::nullopt;
    case SettingValue::Kind::Text: {
      const std::string& text = value.text;
      if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") {
        out = true;
      } else if (text.empty() || text == "0" || text == "f" || text == "F" || text == "FALSE" ||
                 text == "false" || text == "False") {
        out = false;
      } else {
        return "cannot parse '" + std::string(path) + "' as bool: parsing " + Quote(text, Quoting::Double) +
               ": invalid syntax";
      }
      return std::nullopt;
    }
    default:
      return unconvertible(path, "bool", value);
  }
}

std::optional<std::string> convertString(std::string_view path, const SettingValue& value, std::string& out) {
  switch (value.kind) {
    case SettingValue::Kind::Text:
      out = value.text;
      return std::nullopt;
    case SettingValue::Kind::Bool:
      out = value.boolean ? "1" : "0";
      return std::nullopt;
    case SettingValue::Kind::Int:
      out = formatInteger(value);
      return std::nullopt;
    case SettingValue::Kind::Float:
      out = formatFloat(value.number);
      return std::nullopt;
    default:
      return unconvertible(path, "string", value);
  }
}

// Text as an unsigned number: decimal, or 0x, 0o / leading 0, 0b prefixed; no sign.
std::optional<std::string> parsePortText(std::string_view path, std::string_view text, std::uint16_t& out) {
  auto fail = [&](std::string_view reason) {
    return "cannot parse '" + std::string(path) + "' as uint: parsing " + Quote(text, Quoting::Double) +
           ": " + std::string(reason);
  };
  std::string_view digits = text;
  int base = 10;
  if (digits.size() > 1 && digits[0] == '0') {
    char prefix = static_cast<char>(digits[1] | 0x20);
    base = prefix == 'x' ? 16 : prefix == 'b' ? 2 : 8;
    digits.remove_prefix(prefix == 'x' || prefix == 'b' || prefix == 'o' ? 2 : 1);
  }
  std::uint64_t number = 0;
  bool tooLarge = false;
  if (digits.empty()) return fail("invalid syntax");
  for (char c : digits) {
    int digit = c >= '0' && c <= '9'                     ? c - '0'
                : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                         : -1;
    if (digit < 0 || digit >= base) return fail("invalid syntax");
    number = number * base + digit;
    if (number > std::numeric_limits<std::uint16_t>::max()) {
      tooLarge = true;
      number = std::numeric_limits<std::uint16_t>::max() + 1;  // keeps the arithmetic in range
    }
  }
  if (tooLarge) return fail("value out of range");
  out = static_cast<std::uint16_t>(number);
  return std::nullopt;
}

std::optional<std::string> convertPort(std::string_view path, const SettingValue& value, std::uint16_t& out) {
  constexpr auto kMax = std::numeric_limits<std::uint16_t>::max();
  auto outOfRange = [&](const std::string& shown) {
    return "'" + std::string(path) + "' value " + shown + " is out of range for type 'uint16'";
  };
  switch (value.kind) {
    case SettingValue::Kind::Int:
      if (value.negative || value.magnitude > kMax) return outOfRange(formatInteger(value));
      out = static_cast<std::uint16_t>(value.magnitude);
      return std::nullopt;
    case SettingValue::Kind::Float:
      if (!(value.number >= 0 && value.number < kMax + 1.0)) return outOfRange(formatFloat(value.number));
      out = static_cast<std::uint16_t>(value.number);
      return std::nullopt;
    case SettingValue::Kind::Bool:
      out = value.boolean ? 1 : 0;
      return std::nullopt;
    case SettingValue::Kind::Text:
      return parsePortText(path, value.text, out);
    default:
      return unconvertible(path, "uint16", value);
  }
}

// ---- The record's layout ----

using FieldTarget = std::variant<bool*, std::string*, std::uint16_t*>;

struct FieldSpec {
  std::string_view name;
  FieldTarget target;
};

struct GroupSpec {
  std::string_view name;
  std::vector<FieldSpec> fields;
};

std::vector<GroupSpec> recordLayout(Configuration& c) {
  return {
      {"Global",
       {{"InsecureTls", &c.Global.InsecureTls},
        {"TestConnection", &c.Global.TestConnection},
        {"LogLevel", &c.Global.LogLevel},
        {"NoLogFiles", &c.Global.NoLogFiles}}},
      {"HamlibProxyServer",
       {{"IpAddress", &c.HamlibProxyServer.IpAddress},
        {"Port", &c.HamlibProxyServer.Port},
        {"TargetUrl", &c.HamlibProxyServer.TargetUrl}}},
  };
}

std::optional<std::string> convert(std::string_view path, const SettingValue& value, FieldTarget target) {
  return std::visit(
      [&](auto* field) -> std::optional<std::string> {
        using T = std::remove_pointer_t<decltype(field)>;
        T converted = *field;  // a failed conversion leaves the field as it was
        std::optional<std::string> err;
        if constexpr (std::is_same_v<T, bool>) {
          err = convertBool(path, value, converted);
        } else if constexpr (std::is_same_v<T, std::string>) {
          err = convertString(path, value, converted);
        } else {
          err = convertPort(path, value, converted);
        }
        if (!err) *field = std::move(converted);
        return err;
      },
      target);
}

// ---- Keys that name no setting ----

// The key as the file spells it: the record's name with a lower-case first letter.
std::string keyName(std::string_view recordName) {
  std::string out(recordName);
  if (!out.empty()) out[0] = ToLower(out[0]);
  return out;
}

// Paths of every value that is not a non-empty mapping, null and empty values included.
void collectKeys(const SettingsMap& map, std::string& path, std::vector<std::string>& keys) {
  for (const auto& [key, value] : map) {
    std::size_t length = path.size();
    if (length > 0) path += kKeySeparator;
    path += key;
    if (value.kind == SettingValue::Kind::Map && !value.map->empty()) {
      collectKeys(*value.map, path, keys);
    } else {
      keys.push_back(path);
    }
    path.resize(length);
  }
}

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (true) {
    auto dot = path.find(kKeySeparator);
    parts.push_back(path.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    path.remove_prefix(dot + 1);
  }
}

}  // namespace

std::vector<UnknownKey> FindUnknownKeys(const SettingsMap& settings) {
  Configuration scratch;
  const std::vector<GroupSpec> layout = recordLayout(scratch);

  std::vector<std::string> keys;
  std::string path;
  collectKeys(settings, path, keys);

  std::vector<UnknownKey> unknown;
  for (const std::string& key : keys) {
    std::vector<std::string_view> parts = splitPath(key);
    const std::string rest = parts.size() > 1 ? key.substr(parts[0].size() + 1) : key;
    bool known = false;
    std::size_t best = std::numeric_limits<std::size_t>::max();
    std::string closest;
    for (const GroupSpec& group : layout) {
      const std::string groupKey = ToLower(group.name);
      if (parts.size() == 1 && groupKey == parts[0]) known = true;
      for (const FieldSpec& field : group.fields) {
        const std::string fieldKey = ToLower(field.name);
        if (parts.size() == 2 && groupKey == parts[0] && fieldKey == parts[1]) known = true;
        std::string fullKey = groupKey;
        fullKey += kKeySeparator;
        fullKey += fieldKey;
        // A lone key may be a field written outside its group, or a whole path misspelt.
        std::size_t distance = parts.size() == 1
                                   ? std::min(EditDistance(key, fieldKey), EditDistance(key, fullKey))
                                   : EditDistance(parts[0], groupKey) + EditDistance(rest, fieldKey);
        if (distance < best) {
          best = distance;
          closest = keyName(group.name);
          closest += kKeySeparator;
          closest += keyName(field.name);
        }
      }
    }
    if (!known) unknown.push_back({key, std::move(closest)});
  }
  return unknown;
}

Status DecodeSettings(const SettingsMap& settings, Configuration& configuration) {
  std::vector<GroupSpec> layout = recordLayout(configuration);

  // Only keys that can lead into a group are looked at; the rest name no setting.
  SettingsMap reachable;
  for (const auto& [key, value] : settings) {
    std::string_view group = firstPart(key);
    if (std::any_of(layout.begin(), layout.end(),
                    [&](const GroupSpec& g) { return EqualFold(g.name, group); })) {
      reachable.emplace(key, value);
    }
  }
  std::set<std::string> leaves;
  std::string path;
  collectLeaves(reachable, true, path, leaves);

  Gathered gathered;
  for (const std::string& leaf : leaves) {
    const SettingValue* value = lookup(settings, leaf);
    if (value == nullptr || value->kind == SettingValue::Kind::Null) continue;
    if (value->kind == SettingValue::Kind::Map && value->map->empty()) continue;
    gather(gathered, leaf, value);
  }

  std::vector<std::string> errors;
  for (const GroupSpec& group : layout) {
    const GatheredGroup* found = findField(gathered, group.name);
    if (found == nullptr) continue;
    if (!found->nested) {
      errors.push_back("'" + std::string(group.name) + "' expected a map, got '" +
                       std::string(KindName(found->value->kind)) + "'");
      continue;
    }
    for (const FieldSpec& field : group.fields) {
      const SettingValue* const* value = findField(found->fields, field.name);
      if (value == nullptr) continue;
      std::string fieldPath = std::string(group.name) + "." + std::string(field.name);
      if (auto err = convert(fieldPath, **value, field.target)) errors.push_back(std::move(*err));
    }
  }
  if (errors.empty()) return std::nullopt;

  std::sort(errors.begin(), errors.end());
  for (std::string& error : errors) error.insert(0, "* ");
  return Error(std::to_string(errors.size()) + " error(s) decoding:\n\n" + Join(errors, "\n"));
}

}  // namespace zovi::config
