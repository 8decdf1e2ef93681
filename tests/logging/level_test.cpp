#include "logging/level.h"

#include <gtest/gtest.h>

namespace zovi::logging {
namespace {

TEST(ParseLevel, ReadsNamesAndRejectsEverythingElse) {
  struct Case {
    std::string_view text;
    std::optional<Level> level;
    std::string_view error;
  };
  const Case cases[] = {
      {"debug", Level::Debug, ""},
      {"DEBUG", Level::Debug, ""},
      {"dEbUg", Level::Debug, ""},
      {"info", Level::Info, ""},
      {"Warn", Level::Warn, ""},
      {"error", Level::Error, ""},
      {"DPANIC", Level::DPanic, ""},
      {"dpanic", Level::DPanic, ""},
      {"panic", Level::Panic, ""},
      {"FaTaL", Level::Fatal, ""},
      {"\xC4\xB0NFO", Level::Info, ""},  // capital I with dot above lowers to "i"
      {" info", std::nullopt, R"(unrecognized level: " info")"},
      {"info ", std::nullopt, R"(unrecognized level: "info ")"},
      {"verbose", std::nullopt, R"(unrecognized level: "verbose")"},
      {"", std::nullopt, R"(unrecognized level: "")"},
      {"warning", std::nullopt, R"(unrecognized level: "warning")"},
      {"in\"fo\\", std::nullopt, R"(unrecognized level: "in\"fo\\")"},
      // What cannot be printed is escaped, as in every quoted text of a message.
      {"\x1b]0;x\a\x1b[31m", std::nullopt, R"(unrecognized level: "\x1b]0;x\a\x1b[31m")"},
      {"\xD8\x80x", std::nullopt, R"(unrecognized level: "\u0600x")"},
      {"\xFFinfo", std::nullopt, R"(unrecognized level: "\xffinfo")"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(ParseLevel(c.text, &error), c.level) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(ParseLevel, NamesReadBack) {
  for (Level level :
       {Level::Debug, Level::Info, Level::Warn, Level::Error, Level::DPanic, Level::Panic, Level::Fatal}) {
    EXPECT_EQ(ParseLevel(LevelName(level), nullptr), level);
  }
}

}  // namespace
}  // namespace zovi::logging
