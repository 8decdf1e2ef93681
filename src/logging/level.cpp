#include "logging/level.h"

#include <array>

#include "base/text.h"

namespace zovi::logging {
namespace {

struct Name {
  std::string_view lower;
  std::string_view upper;
  Level level;
};

constexpr std::array<Name, 7> kNames{{
    {"debug", "DEBUG", Level::Debug},
    {"info", "INFO", Level::Info},
    {"warn", "WARN", Level::Warn},
    {"error", "ERROR", Level::Error},
    {"dpanic", "DPANIC", Level::DPanic},
    {"panic", "PANIC", Level::Panic},
    {"fatal", "FATAL", Level::Fatal},
}};

std::optional<Level> exactName(std::string_view text) {
  for (const Name& name : kNames) {
    if (text == name.lower || text == name.upper) return name.level;
  }
  return std::nullopt;
}

// Lower case by the simple Unicode mapping. Only two letters outside ASCII map into it: the
// capital I with dot above (U+0130) to "i" and the Kelvin sign (U+212A) to "k"; every other
// byte at or above 0x80 is kept, and such a text names no level anyway.
std::string toLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 2) == "\xC4\xB0") {
      out.push_back('i');
      i += 1;
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string_view LevelName(Level level) {
  for (const Name& name : kNames) {
    if (name.level == level) return name.lower;
  }
  return "unknown";
}

std::optional<Level> ParseLevel(std::string_view text, std::string* error) {
  if (auto level = exactName(text)) return level;
  if (auto level = exactName(toLower(text))) return level;
  if (error != nullptr) *error = "unrecognized level: " + Quote(text, Quoting::Double);
  return std::nullopt;
}

}  // namespace zovi::logging
