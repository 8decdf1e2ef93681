// The search list: HOME substitution, lexical clean-up, joining to the working directory, repeats.
#include "config/search_path.h"

#include <gtest/gtest.h>

#include <regex>

namespace zovi::config {
namespace {

TEST(CleanPath, RemovesRedundantElements) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"/a/..", "/"},
      {"/etc/zovi/", "/etc/zovi"},
      {"/a/.../b", "/a/.../b"},
      {"/a/b/../../..", "/"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

TEST(SearchDirectories, AbsoluteCleanAndWithoutRepeats) {
  using List = std::vector<std::string>;
  struct Case {
    const char* home;
    const char* workingDir;
    List expected;
  };
  const Case cases[] = {
      {"/home/u", "/srv/shack", {"/srv/shack", "/home/u/.zovi", "/etc/zovi"}},
      {"", "/srv/shack/./x/../", {"/srv/shack", "/.zovi", "/etc/zovi"}},  // HOME unset or empty
      {"/home/u/", "/home/u/.zovi", {"/home/u/.zovi", "/etc/zovi"}},
      {"/home/u", "/etc/zovi", {"/etc/zovi", "/home/u/.zovi"}},
      {"/etc/zovi/..", "/w", {"/w", "/etc/.zovi", "/etc/zovi"}},
      {"rel", "/w", {"/w", "/w/rel/.zovi", "/etc/zovi"}},  // a relative HOME is joined like "."
      {"/", "/", {"/", "/.zovi", "/etc/zovi"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.home) + " " + c.workingDir);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SearchDirectories(c.home, std::string(c.workingDir)), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(SearchDirectories, UnknownWorkingDirectoryBecomesTheEmptyPathWithTwoLines) {
  testing::internal::CaptureStdout();
  auto list = SearchDirectories("/home/u", Error("getcwd: no such file or directory"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(list, (std::vector<std::string>{"", "/home/u/.zovi", "/etc/zovi"}));
  const std::string stamp = R"(ERROR \d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
  EXPECT_TRUE(std::regex_match(out, std::regex(stamp + "Couldn't discover absolute path\n" + stamp +
                                               "getcwd: no such file or directory\n")))
      << out;
}

}  // namespace
}  // namespace zovi::config
