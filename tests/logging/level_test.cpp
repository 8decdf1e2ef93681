#include "logging/level.h"

#include <gtest/gtest.h>

#include "logging/quote.h"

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

TEST(Quote, EscapesWhatCannotBePrinted) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain text", R"("plain text")"},
      {"tab\tnl\ncr\rbell\a", R"("tab\tnl\ncr\rbell\a")"},
      {std::string_view("nul\0", 4), R"("nul\x00")"},
      {"\x01\x1b\x7f", R"("\x01\x1b\x7f")"},
      {"lone \xff and \xc3", R"("lone \xff and \xc3")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"nbsp\xC2\xA0", R"("nbsp\u00a0")"},
      {"c1\xC2\x85", R"("c1\u0085")"},
      {"private\xF3\xB0\x80\x80", R"("private\U000f0000")"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(Quote(text), quoted) << text;
}

}  // namespace
}  // namespace zovi::logging
