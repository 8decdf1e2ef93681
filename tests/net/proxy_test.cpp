#include "net/proxy.h"

#include <gtest/gtest.h>

#include "net_test_util.h"

namespace zovi::net {
namespace {

TEST(BypassesProxy, NoProxyList) {
  struct Case {
    std::string noProxy, host, port;
    bool direct;
  };
  const Case cases[] = {
      // Always direct, whatever the list says.
      {"", "localhost", "80", true},
      {"", "LocalHost", "80", true},
      {"", "127.0.0.1", "443", true},
      {"", "127.200.1.1", "443", true},
      {"", "::1", "443", true},
      {"", "::ffff:127.0.0.1", "443", true},
      {"", "radio.example", "443", false},
      {"", "10.0.0.1", "443", false},
      // Everything.
      {"*", "radio.example", "443", true},
      {"other.example, *", "10.0.0.1", "80", true},
      // A name matches itself and its subdomains, but no other name ending in the same letters.
      {"radio.example", "radio.example", "443", true},
      {"radio.example", "eu.radio.example", "443", true},
      {"radio.example", "myradio.example", "443", false},
      {"radio.example", "radio.example.org", "443", false},
      // A leading "." or "*." matches the subdomains only.
      {".radio.example", "radio.example", "443", false},
      {".radio.example", "eu.radio.example", "443", true},
      {"*.radio.example", "radio.example", "443", false},
      {"*.radio.example", "eu.radio.example", "443", true},
      // Letter case and blanks do not matter; empty entries are skipped.
      {" ,, Other.Example ,RADIO.example ", "Eu.Radio.Example", "443", true},
      // Ports.
      {"radio.example:8443", "radio.example", "8443", true},
      {"radio.example:8443", "radio.example", "443", false},
      {"10.0.0.1:80", "10.0.0.1", "80", true},
      {"10.0.0.1:80", "10.0.0.1", "443", false},
      {"[2001:db8::1]:443", "2001:db8::1", "443", true},
      {"[2001:db8::1]:443", "2001:db8::1", "80", false},
      {":443", "radio.example", "443", false},
      // Addresses, in either IPv4 spelling.
      {"10.0.0.1", "10.0.0.1", "443", true},
      {"10.0.0.1", "10.0.0.2", "443", false},
      {"10.0.0.1", "::ffff:10.0.0.1", "443", true},
      {"2001:db8::1", "2001:db8:0::1", "443", true},
      {"10.0.0.1", "radio.example", "443", false},
      // CIDR ranges.
      {"10.0.0.0/8", "10.200.3.4", "443", true},
      {"10.0.0.0/8", "11.0.0.1", "443", false},
      {"192.168.4.0/22", "192.168.7.255", "443", true},
      {"192.168.4.0/22", "192.168.8.0", "443", false},
      {"0.0.0.0/0", "203.0.113.9", "443", true},
      {"2001:db8::/32", "2001:db8:ffff::1", "443", true},
      {"2001:db8::/32", "2001:db9::1", "443", false},
      {"10.0.0.0/8", "radio.example", "443", false},
      {"10.0.0.0/33", "10.0.0.1", "443", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BypassesProxy(c.noProxy, c.host, c.port), c.direct)
        << "NO_PROXY=\"" << c.noProxy << "\" host " << c.host << " port " << c.port;
  }
}

TEST(ProxyFromEnvironment, ChoosesByScheme) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string target;
    std::string proxy;  // empty: direct
  };
  const Case cases[] = {
      {{}, "wss://radio.example/", ""},
      {{{"HTTPS_PROXY", "http://secure:3128"}, {"HTTP_PROXY", "http://plain:3128"}},
       "wss://radio.example/",
       "http://secure:3128"},
      {{{"HTTPS_PROXY", "http://secure:3128"}, {"HTTP_PROXY", "http://plain:3128"}},
       "ws://radio.example/",
       "http://plain:3128"},
      {{{"HTTPS_PROXY", "http://secure:3128"}}, "ws://radio.example/", ""},
      // Upper case first; an empty value counts as unset.
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:1"}},
       "wss://r.example/",
       "http://upper:1"},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:1"}}, "wss://r.example/", "http://lower:1"},
      {{{"http_proxy", "http://lower:1"}}, "ws://r.example/", "http://lower:1"},
      // Without a scheme a value is an http proxy.
      {{{"HTTP_PROXY", "proxy.example:3128"}}, "ws://r.example/", "http://proxy.example:3128"},
      {{{"HTTP_PROXY", "10.1.1.1:3128"}}, "ws://r.example/", "http://10.1.1.1:3128"},
      {{{"HTTP_PROXY", "socks5://u:p@10.1.1.1"}}, "ws://r.example/", "socks5://u:p@10.1.1.1"},
      // NO_PROXY before no_proxy; the default port of the target is the one compared.
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "r.example"}, {"no_proxy", "other"}},
       "ws://r.example/",
       ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "r.example"}}, "ws://r.example/", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "other"}, {"no_proxy", "r.example"}},
       "ws://r.example/",
       "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "r.example:443"}}, "wss://r.example/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "r.example:443"}}, "wss://r.example:8443/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}}, "wss://[::1]:8443/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "wss://localhost/", ""},
  };
  for (const auto& c : cases) {
    auto target = url::Parse(c.target);
    ASSERT_TRUE(target);
    auto proxy = ProxyFromEnvironment(*target, test::FakeEnvironment(c.environment));
    ASSERT_TRUE(proxy) << proxy.error().message;
    EXPECT_EQ(*proxy ? (*proxy)->String() : "", c.proxy) << c.target;
  }
}

// The error names the value and the reason; a password in a value that does not parse is
// hidden, also when the value was read as http for want of a scheme.
TEST(ProxyFromEnvironment, UnparsableValue) {
  auto target = url::Parse("ws://r.example/");
  ASSERT_TRUE(target);
  const std::pair<std::string, std::string> cases[] = {
      {"http://p%zz:1",
       R"(invalid proxy address http://p%zz:1: parse "http://p%zz:1": invalid URL escape "%zz")"},
      {"http://user:my SECRET@p:3128",
       R"(invalid proxy address http://xxxxx@p:3128: parse "http://xxxxx@p:3128": invalid userinfo)"},
      {"socks5://u:SE/CRET@p:1080",
       R"(invalid proxy address socks5://xxxxx@p:1080: parse "socks5://xxxxx@p:1080": invalid port "xxxxx" after host)"},
      {"u s:SECRET@p:3128",
       R"(invalid proxy address http://xxxxx@p:3128: parse "http://xxxxx@p:3128": invalid userinfo)"},
      {"http://u:SE\x1b"
       "CRET\x1b[31m@p",
       R"(invalid proxy address http://xxxxx@p: parse "http://xxxxx@p": invalid control character in URL)"},
      {"http://p\x1b[31m:1",
       R"(invalid proxy address http://p\x1b[31m:1: parse "http://p\x1b[31m:1": invalid control character in URL)"},
  };
  for (const auto& [value, message] : cases) {
    auto proxy = ProxyFromEnvironment(*target, test::FakeEnvironment({{"HTTP_PROXY", value}}));
    ASSERT_FALSE(proxy) << value;
    EXPECT_EQ(proxy.error().message, message);
  }
}

}  // namespace
}  // namespace zovi::net
