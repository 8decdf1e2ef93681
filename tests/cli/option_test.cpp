#include <gtest/gtest.h>

#include "cli/option.h"

namespace zovi::cli {
namespace {

TEST(ParseUint16, AcceptsEveryNumberForm) {
  struct Case {
    const char* text;
    std::uint16_t value;
  } cases[] = {
      {"0", 0},        {"4532", 4532},     {"65535", 65535}, {"04532", 2394}, {"0o10", 8},
      {"0O10", 8},     {"0x11D4", 4564},   {"0X11d4", 4564}, {"0b101", 5},    {"0B101", 5},
      {"4_532", 4532}, {"0x_11_D4", 4564}, {"0_10", 8},      {"00", 0},       {"0x0000ffff", 65535},
  };
  for (const auto& c : cases) {
    auto parsed = ParseUint16(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.value) << c.text;
  }
}

TEST(ParseUint16, RefusesWithReason) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"70000", R"(parsing "70000": value out of range)"},
      {"65536", R"(parsing "65536": value out of range)"},
      {"0x10000", R"(parsing "0x10000": value out of range)"},
      {"99999999999999999999", R"(parsing "99999999999999999999": value out of range)"},
      {"-1", R"(parsing "-1": invalid syntax)"},
      {"+1", R"(parsing "+1": invalid syntax)"},
      {"089", R"(parsing "089": invalid syntax)"},
      {"0b2", R"(parsing "0b2": invalid syntax)"},
      {"0x", R"(parsing "0x": invalid syntax)"},
      {"", R"(parsing "": invalid syntax)"},
      {"_1", R"(parsing "_1": invalid syntax)"},
      {"1_", R"(parsing "1_": invalid syntax)"},
      {"1__0", R"(parsing "1__0": invalid syntax)"},
      {"12a", R"(parsing "12a": invalid syntax)"},
      {" 1", R"(parsing " 1": invalid syntax)"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseUint16(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

TEST(ParseFlag, TakesTheTwelveSpellingsOnly) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_TRUE(*ParseFlag(t)) << t;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) EXPECT_FALSE(*ParseFlag(f)) << f;
  for (const char* bad : {"", "yes", "tRUE", "2", "on"}) {
    auto parsed = ParseFlag(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(parsed.error().message, "parsing \"" + std::string(bad) + "\": invalid syntax");
  }
}

TEST(Option, FailedSetKeepsValueAndChangedMark) {
  OptionSet set;
  std::uint16_t port = 0;
  Option& option = set.Uint16(port, "port", 'p', 7, "Port");
  EXPECT_EQ(port, 7);
  EXPECT_TRUE(option.Set("70000").has_value());
  EXPECT_EQ(port, 7);
  EXPECT_FALSE(option.Changed);
  EXPECT_FALSE(option.Set("0").has_value());
  EXPECT_EQ(port, 0);
  EXPECT_TRUE(option.Changed);
}

TEST(OptionUsages, AlignsHelpThreeSpacesAfterLongestAndShowsNonZeroDefaults) {
  OptionSet set;
  std::string name, mode;
  std::uint16_t count = 0;
  bool verbose = false, color = false;
  set.Text(name, "name", 'n', "", "Who");
  set.Uint16(count, "count", '\0', 3, "How many");
  set.Flag(verbose, "verbose", 'v', false, "Talk more");
  set.Flag(color, "color", '\0', true, "Use colour");
  set.Text(mode, "mode", 'm', "fast \"x\"", "Mode");
  EXPECT_EQ(OptionUsages(set.Sorted()),
            "      --color          Use colour (default true)\n"
            "      --count uint16   How many (default 3)\n"
            "  -m, --mode string    Mode (default \"fast \\\"x\\\"\")\n"
            "  -n, --name string    Who\n"
            "  -v, --verbose        Talk more\n");
  set.Lookup("count")->Hidden = true;
  EXPECT_EQ(set.Sorted().size(), 4u);
}

}  // namespace
}  // namespace zovi::cli
