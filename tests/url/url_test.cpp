#include "url/url.h"

#include <gtest/gtest.h>

namespace zovi::url {
namespace {

struct ParseCase {
  std::string input;
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;
  std::string path;
  std::string rawPath;
  std::string rawQuery;
  std::string fragment;
  std::string written;  // String(); empty means "same as input"
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, SplitsAndWritesBack) {
  const ParseCase& c = GetParam();
  auto parsed = Parse(c.input);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->scheme, c.scheme);
  EXPECT_EQ(parsed->user ? parsed->user->username : "", c.username);
  EXPECT_EQ(parsed->user ? parsed->user->password : "", c.password);
  EXPECT_EQ(parsed->host, c.host);
  EXPECT_EQ(parsed->path, c.path);
  EXPECT_EQ(parsed->rawPath, c.rawPath);
  EXPECT_EQ(parsed->rawQuery, c.rawQuery);
  EXPECT_EQ(parsed->fragment, c.fragment);
  std::string written = parsed->String();
  EXPECT_EQ(written, c.written.empty() ? c.input : c.written);

  // What String() gives must parse to the same URL again.
  auto again = Parse(written);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->String(), written);
  EXPECT_EQ(again->path, parsed->path);
  EXPECT_EQ(again->host, parsed->host);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ParseTest,
    testing::Values(
        ParseCase{"WS://Example.COM:8080/a/b?x=1#frag", "ws", "", "", "Example.COM:8080", "/a/b", "", "x=1",
                  "frag", "ws://Example.COM:8080/a/b?x=1#frag"},
        ParseCase{"wss://user:p%40ss@host/path", "wss", "user", "p@ss", "host", "/path", "", "", "", ""},
        ParseCase{"ws://user@host", "ws", "user", "", "host", "", "", "", "", ""},
        ParseCase{"ws://[::1]:4532/x", "ws", "", "", "[::1]:4532", "/x", "", "", "", ""},
        ParseCase{"ws://[fe80::1%25en0]:80/", "ws", "", "", "[fe80::1%en0]:80", "/", "", "", "", ""},
        ParseCase{"ws://h/a%2Fb", "ws", "", "", "h", "/a/b", "/a%2Fb", "", "", ""},
        ParseCase{"ws://h/a b", "ws", "", "", "h", "/a b", "/a b", "", "", "ws://h/a%20b"},
        ParseCase{"ws://h/caf%C3%A9", "ws", "", "", "h", "/caf\xC3\xA9", "", "", "", ""},
        ParseCase{"ws://h?", "ws", "", "", "h", "", "", "", "", ""},
        ParseCase{"ws://h/x?a=1&b=%zz;c", "ws", "", "", "h", "/x", "", "a=1&b=%zz;c", "", ""},
        ParseCase{"ws://h/x#a%20b", "ws", "", "", "h", "/x", "", "", "a b", ""},
        ParseCase{"ws:/x", "ws", "", "", "", "/x", "", "", "", ""},
        ParseCase{"ws:///x", "ws", "", "", "", "/x", "", "", "", ""},
        ParseCase{"/relative/path?q", "", "", "", "", "/relative/path", "", "q", "", ""},
        ParseCase{"", "", "", "", "", "", "", "", "", ""}));

TEST(Parse, OpaqueForm) {
  auto parsed = Parse("Mailto:someone@example.com?subject=x");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->scheme, "mailto");
  EXPECT_EQ(parsed->opaque, "someone@example.com");
  EXPECT_EQ(parsed->String(), "mailto:someone@example.com?subject=x");
  EXPECT_EQ(parsed->RequestUri(), "someone@example.com?subject=x");
}

TEST(Parse, ForceQueryKeepsTheQuestionMark) {
  auto parsed = Parse("ws://h/p?");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->forceQuery);
  EXPECT_EQ(parsed->RequestUri(), "/p?");
}

TEST(Parse, ErrorsNameTheInputAndTheProblem) {
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"ws://[::1", R"(parse "ws://[::1": missing ']' in host)"},
      {"ws://[::1]x/", R"(parse "ws://[::1]x/": invalid port "x" after host)"},
      {"ws://[zz]/", R"(parse "ws://[zz]/": invalid IPv6 address "zz" in host)"},
      {"ws://h:port/", R"(parse "ws://h:port/": invalid port ":port" after host)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"ws://h/%zz", R"(parse "ws://h/%zz": invalid URL escape "%zz")"},
      {"ws://h/%4", R"(parse "ws://h/%4": invalid URL escape "%4")"},
      {"ws://h/a%", R"(parse "ws://h/a%": invalid URL escape "%")"},
      {"ws://h/#%zz", R"(parse "ws://h/#%zz": invalid URL escape "%zz")"},
      {"ws://h\n/", R"(parse "ws://h\n/": invalid control character in URL)"},
      {"ws://a b/", R"(parse "ws://a b/": invalid character " " in host name)"},
      {"ws://h%41/", R"(parse "ws://h%41/": invalid URL escape "%41")"},
      {"ws://us er@h/", R"(parse "ws://xxxxx@h/": invalid userinfo)"},
      {"ws://u:%zz@h/", R"(parse "ws://xxxxx@h/": invalid URL escape "xxxxx")"},
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"say \"hi\":x", R"(parse "say \"hi\":x": first path segment in URL cannot contain colon)"},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.input);
    ASSERT_FALSE(parsed) << c.input;
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

TEST(Url, HostnamePortAndRequestUri) {
  struct Case {
    std::string input, hostname, port, requestUri;
  };
  const Case cases[] = {
      {"ws://example.com", "example.com", "", "/"},
      {"ws://example.com:8080/a?b=c", "example.com", "8080", "/a?b=c"},
      {"wss://[::1]:443/x", "::1", "443", "/x"},
      {"wss://[::1]/x", "::1", "", "/x"},
      {"ws://h:/p", "h", "", "/p"},
      {"ws://u:pw@h:1/p%2Fq?r", "h", "1", "/p%2Fq?r"},
      {"ws://h/a b?c d", "h", "", "/a%20b?c d"},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.input);
    ASSERT_TRUE(parsed) << c.input;
    EXPECT_EQ(parsed->Hostname(), c.hostname) << c.input;
    EXPECT_EQ(parsed->Port(), c.port) << c.input;
    EXPECT_EQ(parsed->RequestUri(), c.requestUri) << c.input;
  }
}

TEST(Url, RedactedHidesOnlyThePassword) {
  auto withPassword = Parse("wss://alice:s3cr%2Ft@radio.example:8443/rig?x=1");
  ASSERT_TRUE(withPassword);
  EXPECT_EQ(withPassword->Redacted(), "wss://alice:xxxxx@radio.example:8443/rig?x=1");
  EXPECT_EQ(withPassword->String(), "wss://alice:s3cr%2Ft@radio.example:8443/rig?x=1");
  EXPECT_EQ(withPassword->user->password, "s3cr/t");

  auto emptyPassword = Parse("ws://alice:@h/");
  ASSERT_TRUE(emptyPassword);
  EXPECT_EQ(emptyPassword->Redacted(), "ws://alice:xxxxx@h/");

  auto userOnly = Parse("ws://alice@h/");
  ASSERT_TRUE(userOnly);
  EXPECT_EQ(userOnly->Redacted(), "ws://alice@h/");
}

// Passwords that make the text unparsable: a blank, "#", "?", "/", a tab, a quote, a bad escape.
// Neither the quoted input nor the piece the error names may show them.
TEST(Redact, HidesEverythingBetweenTheSchemeAndTheLastAt) {
  struct Case {
    std::string text;
    std::string redacted;
    std::string parseError;
  };
  const Case cases[] = {
      {"ws://user:my SECRET@host/", "ws://xxxxx@host/", R"(parse "ws://xxxxx@host/": invalid userinfo)"},
      {"ws://user:SECRET#x@host/", "ws://xxxxx@host/",
       R"(parse "ws://xxxxx": invalid port "xxxxx" after host)"},
      {"ws://user:SE?CRET@host/", "ws://xxxxx@host/",
       R"(parse "ws://xxxxx@host/": invalid port "xxxxx" after host)"},
      {"ws://user:SE/CRET@host/", "ws://xxxxx@host/",
       R"(parse "ws://xxxxx@host/": invalid port "xxxxx" after host)"},
      {"ws://user:SE	CRET@host/", "ws://xxxxx@host/",
       R"(parse "ws://xxxxx@host/": invalid control character in URL)"},
      {"ws://user:SE\"CRET@host/", "ws://xxxxx@host/", R"(parse "ws://xxxxx@host/": invalid userinfo)"},
      {"ws://user:SE%zzCRET@host/", "ws://xxxxx@host/",
       R"(parse "ws://xxxxx@host/": invalid URL escape "xxxxx")"},
      {"ws://user:p@ss@[::1/", "ws://xxxxx@[::1/", R"(parse "ws://xxxxx@[::1/": missing ']' in host)"},
      {"ws://u:pw@h:port/x@y", "ws://xxxxx@y", R"(parse "ws://xxxxx@y": invalid port "xxxxx" after host)"},
      {"zovi-proxy://ws://u:p w@h/", "zovi-proxy://xxxxx@h/", ""},
      {"ws://host:x/", "ws://host:x/", R"(parse "ws://host:x/": invalid port ":x" after host)"},
      {"ws://@host:x/", "ws://@host:x/", R"(parse "ws://@host:x/": invalid port ":x" after host)"},
      {"user:pass@host", "user:pass@host", ""},  // no "://": nothing to hide
      {"a@b ws://h", "a@b ws://h", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Redact(c.text), c.redacted) << c.text;
    if (c.parseError.empty()) continue;
    auto parsed = Parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message, c.parseError) << c.text;
  }
}

TEST(Url, RedactedHidesAllBeforeTheAtOfAnOpaqueForm) {
  auto opaque = Parse("ws:user:SECRET@host:80/x");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->Redacted(), "ws:xxxxx@host:80/x");
  EXPECT_EQ(opaque->String(), "ws:user:SECRET@host:80/x");
}

TEST(ParseQuery, DecodesPairs) {
  struct Case {
    std::string query;
    Values values;
  };
  const Case cases[] = {
      {"b=2&a=1", {{"a", {"1"}}, {"b", {"2"}}}},
      {"a=1;b=2", {{"a", {"1"}}, {"b", {"2"}}}},
      {"debug", {{"debug", {""}}}},
      {"a=1&a=2;a=3", {{"a", {"1", "2", "3"}}}},
      {"&&a=1&;", {{"a", {"1"}}}},
      {"q=a+b%20c%2B", {{"q", {"a b c+"}}}},
      {"k=v=w", {{"k", {"v=w"}}}},
      {"=v", {{"", {"v"}}}},
      {"x=%zz&y=1&%4=2&z=%", {{"y", {"1"}}}},
      {"p%72oxyPort=1", {{"proxyPort", {"1"}}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseQuery(c.query), c.values) << c.query;
}

TEST(EncodeQuery, CanonicalForm) {
  struct Case {
    Values values;
    std::string encoded;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"b", {"2"}}, {"a", {"1"}}}, "a=1&b=2"},
      {{{"k", {""}}}, "k="},
      {{{"a", {"3", "1", "2"}}}, "a=3&a=1&a=2"},
      {{{"a", {"x"}}, {"_", {"y"}}, {"B", {"z"}}}, "B=z&_=y&a=x"},
      {{{"a b", {"x&y=z", "caf\xC3\xA9"}}}, "a+b=x%26y%3Dz&a+b=caf%C3%A9"},
      {{{"k", {}}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeQuery(c.values), c.encoded);
}

TEST(EncodeQuery, ReencodesADecodedQuery) {
  struct Case {
    std::string raw, canonical;
  };
  const Case cases[] = {
      {"b=2&a=1", "a=1&b=2"},         {"a=1;b=2", "a=1&b=2"},         {"debug", "debug="},
      {"x=%zz&y=%7e+%2f", "y=~+%2F"}, {"z=1&a=2&z=0", "a=2&z=1&z=0"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeQuery(ParseQuery(c.raw)), c.canonical) << c.raw;
}

TEST(QueryEscape, EscapesEverythingButUnreserved) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string escaped = QueryEscape(all);
  for (char c : escaped) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) ||
                std::string_view("-_.~+%").find(c) != std::string_view::npos)
        << c;
  }
  EXPECT_EQ(QueryEscape("-_.~ /?:@\xff"), "-_.~+%2F%3F%3A%40%FF");
  EXPECT_EQ(QueryUnescape(escaped), all);
  EXPECT_EQ(QueryUnescape("%zz"), std::nullopt);
  EXPECT_EQ(QueryUnescape("%4"), std::nullopt);
  EXPECT_EQ(QueryUnescape("%e2%82%ac"), "\xe2\x82\xac");
}

}  // namespace
}  // namespace zovi::url
