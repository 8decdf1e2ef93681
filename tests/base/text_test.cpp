#include "base/text.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/address.h"

namespace zovi {
namespace {

TEST(DecodeRune, TakesWellFormedSequencesAndSingleBadBytes) {
  struct Case {
    std::string_view bytes;
    char32_t value;
    std::size_t width;
    bool valid;
  } cases[] = {
      {"", 0, 0, false},
      {"a", 'a', 1, true},
      {std::string_view("\0", 1), 0, 1, true},
      {"\x7F", 0x7F, 1, true},
      {"\xC3\xA9z", 0xE9, 2, true},
      {"\xC2\x85", 0x85, 2, true},              // C1 control NEL
      {"\xD8\x80x", 0x600, 2, true},            // ARABIC NUMBER SIGN
      {"\xE2\x82\xAC", 0x20AC, 3, true},        // euro sign
      {"\xEF\xBF\xBF", 0xFFFF, 3, true},        // a non-character is still UTF-8
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},   // emoji
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},  // the last code point
      {"\xF4\x90\x80\x80", 0xF4, 1, false},     // above U+10FFFF
      {"\xC0\xAF", 0xC0, 1, false},             // overlong "/"
      {"\xE0\x9F\xBF", 0xE0, 1, false},         // overlong three-byte form
      {"\xED\xA0\x80", 0xED, 1, false},         // surrogate
      {"\xE2\x82", 0xE2, 1, false},             // cut short
      {"\x80", 0x80, 1, false},                 // lone continuation byte
      {"\xFF", 0xFF, 1, false},
  };
  std::string valid;
  for (const auto& c : cases) {
    const Rune rune = DecodeRune(c.bytes);
    EXPECT_EQ(rune.value, c.value) << testing::PrintToString(c.bytes);
    EXPECT_EQ(rune.width, c.width) << testing::PrintToString(c.bytes);
    EXPECT_EQ(rune.valid, c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(IsValidUtf8(c.bytes.substr(0, c.width)), c.valid || c.bytes.empty());
    if (c.valid) {
      std::string encoded;
      AppendUtf8(encoded, c.value);
      EXPECT_EQ(encoded, c.bytes.substr(0, c.width))
          << "encoding back " << std::hex << static_cast<unsigned>(c.value);
    }
  }
  EXPECT_TRUE(IsValidUtf8("caf\xC3\xA9 \xE2\x82\xAC"));
  EXPECT_FALSE(IsValidUtf8("caf\xC3\xA9 \xE2\x82"));
  std::string replaced;
  AppendUtf8(replaced, 0xD800);
  AppendUtf8(replaced, 0x110000);
  EXPECT_EQ(replaced, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(IsPrintable, ShowsGlyphsAndHidesControlsFormatsAndBlanks) {
  for (char32_t c : {U' ', U'~', U'a', U'\u00E9', U'\u00A1', U'\u0606', U'\u20AC', U'\u4E2D', U'\uFFFD',
                     U'\U0001F600', U'\U000E0100'}) {
    EXPECT_TRUE(IsPrintable(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c :
       {U'\0',     U'\t',     U'\x1B',   U'\x7F',       U'\u0085',     U'\u009B',     U'\u00A0',    U'\u00AD',
        U'\u0600', U'\u200B', U'\u200E', U'\u2028',     U'\u202E',     U'\u2066',     U'\u3000',    U'\uFEFF',
        U'\uFDD0', U'\uFFFE', U'\uE000', U'\U0001FFFF', U'\U000E0001', U'\U000F0000', U'\U0010FFFD'}) {
    EXPECT_FALSE(IsPrintable(c)) << std::hex << static_cast<unsigned>(c);
  }
}

// One input per row, written in each mode. The modes differ in what they put around the text,
// in whether quotes and backslashes are escaped, and in what they keep of the layout.
TEST(Quote, EachModeEscapesItsOwnWay) {
  struct Case {
    std::string_view text;
    std::string_view json, doubled, single, back, inlined, terminal;
  } cases[] = {
      {"plain", R"("plain")", R"("plain")", R"('plain')", "`plain`", "plain", "plain"},
      {"", R"("")", R"("")", "''", "``", "", ""},
      {R"(a"b\c'd)", R"("a\"b\\c'd")", R"("a\"b\\c'd")", R"('a"b\\c\'d')", R"(`a"b\c'd`)", R"(a"b\c'd)",
       R"(a"b\c'd)"},
      {"tab\tnl\n", R"("tab\tnl\n")", R"("tab\tnl\n")", R"('tab\tnl\n')", R"("tab\tnl\n")", R"(tab\tnl\n)",
       "tab\tnl\n"},
      {"tab\tonly", R"("tab\tonly")", R"("tab\tonly")", R"('tab\tonly')", "`tab\tonly`", R"(tab\tonly)",
       "tab\tonly"},
      {"\r\a\b\f\v", R"("\r\u0007\u0008\u000c\u000b")", R"("\r\a\b\f\v")", R"('\r\a\b\f\v')",
       R"("\r\a\b\f\v")", R"(\r\a\b\f\v)", R"(\r\a\b\f\v)"},
      {std::string_view("nul\0", 4), R"("nul\u0000")", R"("nul\x00")", R"('nul\x00')", R"("nul\x00")",
       R"(nul\x00)", R"(nul\x00)"},
      // A reason phrase that would set a terminal's title and colour.
      {"\x1b]0;PWNED\x07\x1b[31mRED", R"("\u001b]0;PWNED\u0007\u001b[31mRED")",
       R"("\x1b]0;PWNED\a\x1b[31mRED")", R"('\x1b]0;PWNED\a\x1b[31mRED')", R"("\x1b]0;PWNED\a\x1b[31mRED")",
       R"(\x1b]0;PWNED\a\x1b[31mRED)", R"(\x1b]0;PWNED\a\x1b[31mRED)"},
      {"del\x7F", "\"del\x7F\"", R"("del\x7f")", R"('del\x7f')", R"("del\x7f")", R"(del\x7f)", R"(del\x7f)"},
      // C1 controls (CSI, NEL) as UTF-8, and a no-break space.
      {"\xC2\x9B"
       "31m\xC2\x85\xC2\xA0",
       "\"\xC2\x9B"
       "31m\xC2\x85\xC2\xA0\"",
       R"("\u009b31m\u0085\u00a0")", R"('\u009b31m\u0085\u00a0')", R"("\u009b31m\u0085\u00a0")",
       R"(\u009b31m\u0085\u00a0)", R"(\u009b31m\u0085\u00a0)"},
      // A format character and a bidirectional override; a private-use character of plane 15.
      {"\xD8\x80x\xE2\x80\xAE\xF3\xB0\x80\x80", "\"\xD8\x80x\xE2\x80\xAE\xF3\xB0\x80\x80\"",
       R"("\u0600x\u202e\U000f0000")", R"('\u0600x\u202e\U000f0000')", R"("\u0600x\u202e\U000f0000")",
       R"(\u0600x\u202e\U000f0000)", R"(\u0600x\u202e\U000f0000)"},
      // Well-formed UTF-8 that can be printed stays as it is.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", "'caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80'",
       "`caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80`", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // Bytes that are not UTF-8: one escape per byte.
      {"bad\xFF\xC3(\xC0\xAF\xED\xA0\x80", R"("bad\ufffd\ufffd(\ufffd\ufffd\ufffd\ufffd\ufffd")",
       R"("bad\xff\xc3(\xc0\xaf\xed\xa0\x80")", R"('bad\xff\xc3(\xc0\xaf\xed\xa0\x80')",
       R"("bad\xff\xc3(\xc0\xaf\xed\xa0\x80")", R"(bad\xff\xc3(\xc0\xaf\xed\xa0\x80)",
       R"(bad\xff\xc3(\xc0\xaf\xed\xa0\x80)"},
      {"a`b", R"("a`b")", R"("a`b")", R"('a`b')", R"("a`b")", "a`b", "a`b"},
      {"</script>&", R"("</script>&")", R"("</script>&")", R"('</script>&')", "`</script>&`", "</script>&",
       "</script>&"},
  };
  for (const auto& c : cases) {
    const std::string shown = testing::PrintToString(c.text);
    EXPECT_EQ(Quote(c.text, Quoting::Json), c.json) << shown;
    EXPECT_EQ(Quote(c.text, Quoting::Double), c.doubled) << shown;
    EXPECT_EQ(Quote(c.text, Quoting::Single), c.single) << shown;
    EXPECT_EQ(Quote(c.text, Quoting::Back), c.back) << shown;
    EXPECT_EQ(Quote(c.text, Quoting::Inline), c.inlined) << shown;
    EXPECT_EQ(Quote(c.text, Quoting::Terminal), c.terminal) << shown;
  }
  // Record strings are escaped byte by byte: each byte that is not part of a well-formed
  // sequence becomes one \ufffd.
  const std::pair<std::string_view, std::string_view> json[] = {
      // The bytes of one message: tab, line feed, quote, backslash, 0x01, 0x7F, a lone 0xFF, é.
      {"a\tb\nc\"d\\e\x01"
       "f\x7Fg\xFFh\xC3\xA9",
       "\"a\\tb\\nc\\\"d\\\\e\\u0001f\x7Fg\\ufffdh\xC3\xA9\""},
      {"\x1f", R"("\u001f")"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD", "\"\xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"x\xE2\x82", R"("x\ufffd\ufffd")"},                    // cut short at the end
  };
  for (const auto& [in, out] : json) EXPECT_EQ(Quote(in, Quoting::Json), out) << testing::PrintToString(in);

  // Appending keeps what is already there; escaping twice in a mode without quotes is harmless.
  std::string out = "x=";
  AppendQuoted(out, "\x1b", Quoting::Double);
  EXPECT_EQ(out, R"(x="\x1b")");
  EXPECT_EQ(Quote(Quote("\x1b\n", Quoting::Terminal), Quoting::Terminal), "\\x1b\n");
}

// Whatever the bytes, what a message shows holds nothing a terminal would act on: only
// characters that can be printed, and in the Terminal mode the line feeds and tabs of the layout.
TEST(Quote, MessageModesShowOnlyPrintableText) {
  std::mt19937 random(20261216);
  const std::string_view pieces[] = {"a",    "\"",       "\\",           "\x1b",         "\a",
                                     "\n",   "\t",       "\r",           "\x7F",         "\xC2",
                                     "\x9B", "\xC2\x9B", "\xE2\x80\xAE", "\xED\xA0\x80", "\xF4\x8F\xBF\xBF",
                                     "\xFF", "\xC3\xA9"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = static_cast<int>(random() % 12); n > 0; --n) text += pieces[random() % std::size(pieces)];
    for (Quoting mode :
         {Quoting::Double, Quoting::Single, Quoting::Back, Quoting::Inline, Quoting::Terminal}) {
      const std::string shown = Quote(text, mode);
      for (std::size_t i = 0; i < shown.size();) {
        const Rune rune = DecodeRune(std::string_view(shown).substr(i));
        ASSERT_TRUE(rune.valid) << testing::PrintToString(text) << " shown as "
                                << testing::PrintToString(shown);
        const bool layout = mode == Quoting::Terminal && (rune.value == '\n' || rune.value == '\t');
        const bool backquotedTab = mode == Quoting::Back && rune.value == '\t';
        ASSERT_TRUE(IsPrintable(rune.value) || layout || backquotedTab)
            << testing::PrintToString(text) << " shown as " << testing::PrintToString(shown);
        i += rune.width;
      }
    }
  }
}

TEST(Base64, EncodesTheRfcVectorsAndEveryByte) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"user:pa ss", "dXNlcjpwYSBzcw=="},
      {std::string_view("\0\xFF\xFE\x80", 4), "AP/+gA=="},
      {"\xFB\xEF\xBE", "++++"},
      {"\xFF\xFF\xFF", "////"},
  };
  for (const auto& [bytes, encoded] : cases) EXPECT_EQ(Base64(bytes), encoded) << encoded;
}

TEST(HostPort, SplitsAndJoins) {
  struct Case {
    std::string_view text;
    std::optional<std::pair<std::string_view, std::string_view>> split;
  } cases[] = {
      {"example.com:8080", {{"example.com", "8080"}}},
      {"127.0.0.1:0", {{"127.0.0.1", "0"}}},
      {"[::1]:4532", {{"::1", "4532"}}},
      {"[fe80::1%eth0]:80", {{"fe80::1%eth0", "80"}}},
      {":4532", {{"", "4532"}}},
      {"host:", {{"host", ""}}},
      {"[]:80", {{"", "80"}}},
      {"host:port", {{"host", "port"}}},  // the caller reads the number
      {"example.com", std::nullopt},
      {"", std::nullopt},
      {"::1", std::nullopt},
      {"::1:80", std::nullopt},
      {"[::1]", std::nullopt},
      {"[::1]x:80", std::nullopt},
      {"[[::1]]:80", std::nullopt},
      {"a]:80", std::nullopt},
      {"[a]:b:80", std::nullopt},
  };
  for (const auto& c : cases) {
    auto split = SplitHostPort(c.text);
    ASSERT_EQ(split.has_value(), c.split.has_value()) << c.text;
    if (!split) continue;
    EXPECT_EQ(split->host, c.split->first) << c.text;
    EXPECT_EQ(split->port, c.split->second) << c.text;
  }

  const std::tuple<std::string_view, std::string_view, std::string_view> joins[] = {
      {"example.com", "80", "example.com:80"},
      {"::1", "4532", "[::1]:4532"},
      {"", "4532", ":4532"},
      {"[::1]", "1", "[[::1]]:1"},  // a host already in brackets is bracketed again
  };
  for (const auto& [host, port, joined] : joins) {
    EXPECT_EQ(JoinHostPort(host, port), joined);
    if (host.find('[') == std::string_view::npos) {
      auto back = SplitHostPort(joined);
      ASSERT_TRUE(back) << joined;
      EXPECT_EQ(back->host, host);
      EXPECT_EQ(back->port, port);
    }
  }
}

TEST(Join, PutsTheSeparatorBetweenParts) {
  EXPECT_EQ(Join(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(Join(std::vector<std::string>{"one"}, ", "), "one");
  EXPECT_EQ(Join(std::vector<std::string>{"a", "", "c"}, "&"), "a&&c");
  EXPECT_EQ(Join(std::vector<std::string_view>{"Error", "NoSpace"}, ", "), "Error, NoSpace");
  EXPECT_EQ(Join(std::vector<std::string>{"x", "y"}, ""), "xy");
}

TEST(LetterCase, FoldsAsciiLettersOnly) {
  const std::tuple<std::string_view, std::string_view, std::string_view, bool> cases[] = {
      // a, b, ToLower(a), EqualFold(a, b)
      {"HamlibProxyServer", "hamlibproxyserver", "hamlibproxyserver", true},
      {"NO_PROXY", "no_proxy", "no_proxy", true},
      {"Upgrade", "UPGRADE", "upgrade", true},
      {"", "", "", true},
      {"@[`{", "`{@[", "@[`{", false},               // the neighbours of the letters are not letters
      {"A", "a ", "a", false},                       // lengths differ
      {"\xC3\x89", "\xC3\xA9", "\xC3\x89", false},   // É and é: only ASCII is folded
      {"\xE2\x84\xAA", "k", "\xE2\x84\xAA", false},  // nor is the Kelvin sign
      {"1-Z.z_", "1-z.Z_", "1-z.z_", true},
  };
  for (const auto& [a, b, lower, equal] : cases) {
    EXPECT_EQ(ToLower(a), lower) << testing::PrintToString(a);
    EXPECT_EQ(EqualFold(a, b), equal) << testing::PrintToString(a) << " " << testing::PrintToString(b);
    EXPECT_EQ(EqualFold(b, a), equal) << testing::PrintToString(b) << " " << testing::PrintToString(a);
  }
  static_assert(ToLower('Q') == 'q' && ToLower('q') == 'q' && ToLower('\xC9') == '\xC9');
}

TEST(Trim, RemovesTheSetAtTheEnds) {
  const std::tuple<std::string_view, std::string_view, std::string_view, std::string_view> cases[] = {
      // text, set, Trim, TrimEnd
      {" \t\r\nws://h/ \n", kBlanks, "ws://h/", " \t\r\nws://h/"},
      {"a b", kBlanks, "a b", "a b"},
      {" \t\n\r", kBlanks, "", ""},
      {"", kBlanks, "", ""},
      {"\vx\f", kBlanks, "\vx\f", "\vx\f"},  // only the four blanks by default
      {"--x--", "-", "x", "--x"},
  };
  for (const auto& [text, set, both, end] : cases) {
    EXPECT_EQ(Trim(text, set), both) << testing::PrintToString(text);
    EXPECT_EQ(TrimEnd(text, set), end) << testing::PrintToString(text);
  }
}

TEST(Unmapped, GivesTheIpv4AddressOfAMappedOne) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"::ffff:192.0.2.1", "192.0.2.1"}, {"::ffff:127.0.0.1", "127.0.0.1"},
      {"192.0.2.1", "192.0.2.1"},        {"::1", "::1"},
      {"2001:db8::1", "2001:db8::1"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(Unmapped(asio::ip::make_address(std::string(in))).to_string(), out) << in;
  }
}

TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutions) {
  EXPECT_EQ(EditDistance("", ""), 0u);
  EXPECT_EQ(EditDistance("", "abc"), 3u);
  EXPECT_EQ(EditDistance("versoin", "version"), 2u);
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(EditDistance("HeLp", "help"), 0u);
  EXPECT_EQ(EditDistance("help", "hlep"), 2u);
}

}  // namespace
}  // namespace zovi
