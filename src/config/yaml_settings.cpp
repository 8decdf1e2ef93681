// Reading the first YAML document of a configuration file into typed settings.
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>

#include "base/text.h"
#include "config/settings.h"

namespace zovi::config {
namespace {

// A configuration nests two levels deep; these limits only stop documents whose aliases refer to
// themselves or multiply without end.
constexpr int kMaxDepth = 100;
constexpr std::size_t kMaxEntries = 10000;
// Lists name no setting and are only checked for well-formed entries, up to this many values.
constexpr std::size_t kMaxListNodes = 100000;

// The reader takes the end of the text as the end of a quoted scalar left open when the text
// ends in a line break. An end-of-document marker on a line of its own after the text makes such
// a scalar fail as it should (no quoted scalar may hold one), and changes nothing else: the
// first document ends there anyway.
constexpr std::string_view kEndMarker = "...\n";

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto word : words) {
    if (text == word) return true;
  }
  return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Integers: an optional sign, then decimal, 0x hexadecimal, 0o or leading-0 octal, or 0b binary;
// underscores between the digits are ignored. Numbers too large for 64 bits stay text.
std::optional<SettingValue> typeInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !isDigit(text[0])) return std::nullopt;
  int base = 10;
  if (text.size() > 1 && text[0] == '0') {
    base = 8;  // the leading 0 counts as a digit
    if (text[1] == 'x' || text[1] == 'o' || text[1] == 'b') {
      base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
      text.remove_prefix(2);
    }
  }
  std::uint64_t magnitude = 0;
  bool anyDigit = false;
  for (char c : text) {
    if (c == '_') continue;
    int digit = digitValue(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return std::nullopt;
    magnitude = magnitude * base + digit;
    anyDigit = true;
  }
  if (!anyDigit) return std::nullopt;
  SettingValue value;
  value.kind = SettingValue::Kind::Int;
  value.negative = negative && magnitude != 0;
  value.magnitude = magnitude;
  return value;
}

// Floats: a mantissa with a fraction or an exponent (underscores after its first digit ignored),
// and the .inf / .nan forms.
std::optional<SettingValue> typeFloat(std::string_view text) {
  SettingValue value;
  value.kind = SettingValue::Kind::Float;
  if (isOneOf(text, {".nan", ".NaN", ".NAN"})) {
    value.number = std::numeric_limits<double>::quiet_NaN();
    return value;
  }
  std::string clean;
  std::string_view rest = text;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    if (rest[0] == '-') clean += '-';
    rest.remove_prefix(1);
  }
  if (isOneOf(rest, {".inf", ".Inf", ".INF"})) {
    value.number =
        clean.empty() ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    return value;
  }
  std::size_t i = 0;
  bool anyDigit = false, fraction = false, exponent = false;
  for (; i < rest.size(); ++i) {
    char c = rest[i];
    if (isDigit(c)) {
      anyDigit = true;
      clean += c;
    } else if (c == '_' && anyDigit) {
      continue;
    } else if (c == '.' && !fraction) {
      fraction = true;
      clean += c;
    } else {
      break;
    }
  }
  if (!anyDigit) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    exponent = true;
    clean += rest[i++];
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) clean += rest[i++];
    std::size_t start = i;
    while (i < rest.size() && isDigit(rest[i])) clean += rest[i++];
    if (i == start) return std::nullopt;
  }
  if (i != rest.size() || (!fraction && !exponent)) return std::nullopt;
  auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value.number);
  if (ec != std::errc() || end != clean.data() + clean.size()) return std::nullopt;
  return value;
}

// Reads `count` to `maxCount` digits at `pos` into `out`.
bool readNumber(std::string_view text, std::size_t& pos, std::size_t count, std::size_t maxCount, int& out) {
  std::size_t start = pos;
  out = 0;
  while (pos < text.size() && pos - start < maxCount && isDigit(text[pos]))
    out = out * 10 + (text[pos++] - '0');
  return pos - start >= count;
}

bool validDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month != 2 || day <= 28 || leap;
}

// Date-times: YYYY-MM-DD, or YYYY-M-D followed by T, t or blanks, a time H:MM:SS with an optional
// fraction, and an optional zone (Z or a signed offset of hours and optional minutes).
bool isTimestamp(std::string_view text) {
  std::size_t pos = 0;
  int year, month, day;
  if (!readNumber(text, pos, 4, 4, year) || pos >= text.size() || text[pos++] != '-') return false;
  std::size_t monthStart = pos;
  if (!readNumber(text, pos, 1, 2, month) || pos >= text.size() || text[pos++] != '-') return false;
  std::size_t dayStart = pos;
  if (!readNumber(text, pos, 1, 2, day) || !validDate(year, month, day)) return false;
  if (pos == text.size()) return dayStart - monthStart == 3 && pos - dayStart == 2;
  if (text[pos] == 'T' || text[pos] == 't') {
    ++pos;
  } else {
    std::size_t blanks = pos;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos == blanks) return false;
  }
  int hour, minute, second;
  if (!readNumber(text, pos, 1, 2, hour) || pos >= text.size() || text[pos++] != ':') return false;
  if (!readNumber(text, pos, 2, 2, minute) || pos >= text.size() || text[pos++] != ':') return false;
  if (!readNumber(text, pos, 2, 2, second) || hour > 23 || minute > 59 || second > 60) return false;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && isDigit(text[pos])) ++pos;
  }
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (pos == text.size()) return true;
  if (text[pos] == 'Z') return pos + 1 == text.size();
  if (text[pos] != '+' && text[pos] != '-') return false;
  ++pos;
  int zoneHours, zoneMinutes;
  if (!readNumber(text, pos, 1, 2, zoneHours)) return false;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!readNumber(text, pos, 2, 2, zoneMinutes)) return false;
  }
  return pos == text.size();
}

std::string lineText(const YAML::Mark& mark) {
  return mark.line >= 0 ? "line " + std::to_string(mark.line + 1) + ": " : std::string();
}

Error yamlError(const YAML::Mark& mark, std::string_view problem) {
  return Error("yaml: " + lineText(mark) + std::string(problem));
}

// Turns the yaml-cpp node tree into settings, lower-casing keys as it goes.
class Converter {
 public:
  explicit Converter(std::string_view source) : source(source) {}

  Result<SettingValue> value(const YAML::Node& node, int depth);
  Status map(const YAML::Node& node, int depth, SettingsMap& out);

 private:
  Result<SettingValue> scalar(const YAML::Node& node);
  Status checkList(const YAML::Node& node, int depth);
  Status checkEntry(const YAML::Node& node);

  std::string_view source;
  std::size_t entries = 0;
  std::size_t listNodes = 0;
};

// The reader gives an entry with no content between two commas of a flow collection ("[a,, b]",
// "[, a]", "{a: 1,, b: 2}") as a null placed at the comma; YAML has no such entry.
Status Converter::checkEntry(const YAML::Node& node) {
  if (!node.IsNull()) return std::nullopt;
  const YAML::Mark mark = node.Mark();
  if (mark.pos >= 0 && static_cast<std::size_t>(mark.pos) < source.size() && source[mark.pos] == ',')
    return yamlError(mark, "did not find expected node content");
  return std::nullopt;
}

Status Converter::checkList(const YAML::Node& node, int depth) {
  // A list may hold itself through an alias, or multiply through aliases; the check then stops
  // at these bounds rather than fail, since such a list was never an error in itself.
  if (depth > kMaxDepth || ++listNodes > kMaxListNodes) return std::nullopt;
  if (node.IsSequence()) {
    for (const auto& element : node) {
      if (auto err = checkEntry(element)) return err;
      if (auto err = checkList(element, depth + 1)) return err;
    }
  } else if (node.IsMap()) {
    for (const auto& entry : node) {
      if (auto err = checkEntry(entry.first)) return err;
      if (auto err = checkList(entry.first, depth + 1)) return err;
      if (auto err = checkList(entry.second, depth + 1)) return err;
    }
  }
  return std::nullopt;
}

Result<SettingValue> Converter::scalar(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  SettingValue text;
  text.kind = SettingValue::Kind::Text;
  text.text = node.Scalar();
  if (tag == "?") return TypePlainScalar(node.Scalar());
  if (!tag.starts_with(kCoreTagPrefix)) return text;  // quoted, block, or a tag of the user's own
  std::string_view name = std::string_view(tag).substr(kCoreTagPrefix.size());
  if (name == "str") return text;
  using Kind = SettingValue::Kind;
  static const std::pair<std::string_view, Kind> kTyped[] = {{"null", Kind::Null},
                                                             {"bool", Kind::Bool},
                                                             {"int", Kind::Int},
                                                             {"float", Kind::Float},
                                                             {"timestamp", Kind::Timestamp}};
  for (auto [tagName, kind] : kTyped) {
    if (name != tagName) continue;
    SettingValue typed = TypePlainScalar(node.Scalar());
    if (kind == Kind::Float && typed.kind == Kind::Int) {
      double whole = static_cast<double>(typed.magnitude);
      typed.kind = Kind::Float;
      typed.number = typed.negative ? -whole : whole;
    }
    if (typed.kind != kind) {
      return yamlError(node.Mark(), "cannot read \"" + node.Scalar() + "\" as !!" + std::string(name));
    }
    return typed;
  }
  return text;
}

Result<SettingValue> Converter::value(const YAML::Node& node, int depth) {
  if (++entries > kMaxEntries) {
    return yamlError(node.Mark(), "document holds more than " + std::to_string(kMaxEntries) + " values");
  }
  SettingValue result;
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      return scalar(node);
    case YAML::NodeType::Sequence:
      if (auto err = checkList(node, depth + 1)) return *err;
      result.kind = SettingValue::Kind::List;
      return result;
    case YAML::NodeType::Map: {
      auto map = std::make_shared<SettingsMap>();
      if (auto err = this->map(node, depth + 1, *map)) return *err;
      result.kind = SettingValue::Kind::Map;
      result.map = std::move(map);
      return result;
    }
    default:
      return result;  // null
  }
}

// Later keys replace earlier ones, also when they differ only in letter case.
Status Converter::map(const YAML::Node& node, int depth, SettingsMap& out) {
  if (depth > kMaxDepth) {
    return yamlError(node.Mark(), "mappings nested more than " + std::to_string(kMaxDepth) + " levels deep");
  }
  for (const auto& entry : node) {
    const YAML::Node& key = entry.first;
    if (auto err = checkEntry(key)) return err;
    if (!key.IsScalar() && !key.IsNull()) {  // a list or mapping as key names no setting
      if (auto err = checkList(key, depth + 1)) return err;
      continue;
    }
    auto converted = value(entry.second, depth);
    if (!converted) return converted.error();
    out.insert_or_assign(ToLower(key.Scalar()), std::move(*converted));
  }
  return std::nullopt;
}

}  // namespace

std::string_view KindName(SettingValue::Kind kind) {
  switch (kind) {
    case SettingValue::Kind::Null:
      return "null";
    case SettingValue::Kind::Bool:
      return "bool";
    case SettingValue::Kind::Int:
      return "int";
    case SettingValue::Kind::Float:
      return "float";
    case SettingValue::Kind::Timestamp:
      return "timestamp";
    case SettingValue::Kind::Text:
      return "string";
    case SettingValue::Kind::List:
      return "list";
    case SettingValue::Kind::Map:
      return "map";
  }
  return "unknown";
}

SettingValue TypePlainScalar(std::string_view text) {
  SettingValue value;
  if (isOneOf(text, {"", "~", "null", "Null", "NULL"})) return value;
  if (isOneOf(text, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
    value.kind = SettingValue::Kind::Bool;
    value.boolean = true;
    return value;
  }
  if (isOneOf(text, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    value.kind = SettingValue::Kind::Bool;
    return value;
  }
  if (auto integer = typeInteger(text)) return *integer;
  if (auto number = typeFloat(text)) return *number;
  value.text = std::string(text);
  value.kind = isTimestamp(text) ? SettingValue::Kind::Timestamp : SettingValue::Kind::Text;
  return value;
}

Result<SettingsMap> ParseSettings(std::string_view text) {
  // Blanks after the last line break are dropped first, so that the marker has a line of its own.
  // A text whose last line holds something else ends without a line break, which the reader
  // already refuses inside a quoted scalar.
  std::string document(text);
  std::size_t markerAt = std::string::npos;
  std::size_t last = document.find_last_not_of(" \t");
  if (last == std::string::npos || document[last] == '\n' || document[last] == '\r') {
    markerAt = last == std::string::npos ? 0 : last + 1;
    document.resize(markerAt);
    document += kEndMarker;
  }
  try {
    YAML::Node root = YAML::Load(document);
    if (!root.IsDefined() || root.IsNull()) return SettingsMap{};
    Converter converter(document);
    if (!root.IsMap()) {
      auto top = converter.value(root, 0);
      if (!top) return top.error();
      if (top->kind == SettingValue::Kind::Null) return SettingsMap{};  // a null tagged as such
      return yamlError(root.Mark(),
                       "the top level is a " + std::string(KindName(top->kind)) + ", not a mapping");
    }
    SettingsMap settings;
    if (auto err = converter.map(root, 1, settings)) return *err;
    return settings;
  } catch (const YAML::Exception& e) {
    // A quoted scalar still open at the end of the text.
    if (e.msg == YAML::ErrorMsg::EOF_IN_SCALAR ||
        (e.msg == YAML::ErrorMsg::DOC_IN_SCALAR && e.mark.pos >= 0 &&
         static_cast<std::size_t>(e.mark.pos) >= markerAt))
      return yamlError(e.mark, "found unexpected end of stream in a quoted scalar");
    return yamlError(e.mark, e.msg);
  } catch (const std::exception& e) {
    return Error(std::string("yaml: ") + e.what());
  }
}

}  // namespace zovi::config
