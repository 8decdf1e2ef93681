// Log levels, their names and reading a level name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zovi::logging {

enum class Level : std::int8_t { Debug = -1, Info = 0, Warn, Error, DPanic, Panic, Fatal };

// "debug", "info", ... as written in records and in the configuration.
std::string_view LevelName(Level level);

// Reads a level name: exact, all capitals, or any mixture of cases; nothing is trimmed.
// On failure returns nullopt and sets *error to "unrecognized level: " and the text as Quote
// gives it, in double quotes with escapes.
std::optional<Level> ParseLevel(std::string_view text, std::string* error);

}  // namespace zovi::logging
