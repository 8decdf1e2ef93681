#include <gtest/gtest.h>

#include "cli/quote.h"

namespace zovi::cli {
namespace {

TEST(Quote, EscapesWhatCannotBePrinted) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"versoin", R"("versoin")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl\r\a\b\f\v", R"("tab\there\nnl\r\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f\x1b", R"("\x7f\x1b")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb\""},
      {"bad\xff\xc3", R"("bad\xff\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong slash
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\xc2\x85\xc2\xa0\xef\xbb\xbf", R"("\u0085\u00a0\ufeff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.text), c.quoted) << c.quoted;
}

TEST(Quote, SingleCharactersAndWordLists) {
  EXPECT_EQ(QuoteChar('x'), "'x'");
  EXPECT_EQ(QuoteChar('\''), R"('\'')");
  EXPECT_EQ(QuoteChar('"'), "'\"'");
  EXPECT_EQ(QuoteChar('\t'), R"('\t')");
  EXPECT_EQ(QuoteChar(0xc3), "'\xc3\x83'");

  EXPECT_EQ(QuoteList({}), "[]");
  EXPECT_EQ(QuoteList({"foo", "bar baz"}), "[`foo` `bar baz`]");
  EXPECT_EQ(QuoteList({"a`b", "tab\tok", "nl\n", "\xff"}), "[\"a`b\" `tab\tok` \"nl\\n\" \"\\xff\"]");
}

}  // namespace
}  // namespace zovi::cli
