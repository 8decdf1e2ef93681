#include "logging/level.h"

#include <array>
#include <cctype>

namespace zovi::logging {
namespace {
constexpr std::array<std::pair<std::string_view, Level>, 7> kNames{{
    {"debug", Level::Debug},
    {"info", Level::Info},
    {"warn", Level::Warn},
    {"error", Level::Error},
    {"dpanic", Level::DPanic},
    {"panic", Level::Panic},
    {"fatal", Level::Fatal},
}};
}  // namespace

std::string_view LevelName(Level level) {
  for (const auto& [name, value] : kNames) {
    if (value == level) return name;
  }
  return "unknown";
}

std::optional<Level> ParseLevel(std::string_view text, std::string* error) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [name, value] : kNames) {
    if (lower == name) return value;
  }
  if (error != nullptr) *error = "unrecognized level: \"" + std::string(text) + "\"";
  return std::nullopt;
}

}  // namespace zovi::logging
