// The upgrade over a connected stream: the exact request, the checks of the answer, and
// frames that arrive together with the answer.
#include <openssl/sha.h>

#include <regex>

#include "peer.h"
#include "websocket/handshake.h"
#include "websocket/sha1.h"

namespace zovi::websocket::testing {
namespace {

Dialer TestDialer() {
  Dialer dialer;
  dialer.subprotocols = {"zovi-1"};
  dialer.userAgent = "zovi-proxy/1.2.3";
  return dialer;
}

std::string KeyOf(const std::string& head) {
  std::smatch match;
  std::regex_search(head, match, std::regex("Sec-WebSocket-Key: ([^\r]*)\r\n"));
  return match[1];
}

std::string Answer(const std::string& key, std::string_view extra = {}) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
         "Upgrade\r\nSec-WebSocket-Accept: " +
         AcceptKey(key) + "\r\n" + std::string(extra) + "\r\n";
}

TEST(Handshake, AcceptKeyOfTheRfcExample) {
  EXPECT_EQ(AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// The digest against the TLS library's, over every tail length around the 55/56/64-byte padding
// boundaries and a few multi-block inputs.
TEST(Handshake, Sha1MatchesTheTlsLibrary) {
  std::string input;
  for (std::size_t size : {0, 1, 2, 3, 54, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
    input.resize(size);
    for (std::size_t i = 0; i < size; ++i) input[i] = static_cast<char>(i * 7 + size);
    unsigned char expected[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), expected);
    const Sha1Digest digest = Sha1(input);
    EXPECT_EQ(std::string(digest.begin(), digest.end()), std::string(expected, expected + sizeof expected))
        << "size " << size;
  }
}

TEST(Handshake, SendsExactlyTheUpgradeRequestWithAFreshKey) {
  RunAsync([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    const Dialer dialer = TestDialer();
    std::vector<std::string> keys;
    for (const auto& [host, target, line] :
         {std::tuple{"example.com:8080", "/rig/a?b=1&c=%20", "GET /rig/a?b=1&c=%20 HTTP/1.1"},
          std::tuple{"[::1]", "", "GET / HTTP/1.1"}}) {
      auto [client, server] = co_await SocketPair();
      Peer peer(std::move(server));
      std::optional<Result<std::shared_ptr<Conn>>> dialed;
      Start(ex, Upgrade(std::make_unique<net::Stream>(std::move(client)), host, target, dialer), dialed);
      const std::string head = co_await peer.ReadHead();
      const std::string key = KeyOf(head);
      EXPECT_EQ(head, std::string(line) + "\r\nHost: " + host +
                          "\r\nUser-Agent: zovi-proxy/1.2.3\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: " +
                          key +
                          "\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Protocol: zovi-1\r\n"
                          "Sec-WebSocket-Extensions: permessage-deflate; server_no_context_takeover; "
                          "client_no_context_takeover\r\n\r\n");
      EXPECT_TRUE(std::regex_match(key, std::regex("[A-Za-z0-9+/]{22}==")));
      keys.push_back(key);
      co_await peer.Send(Answer(key));
      while (!dialed) co_await Sleep(1ms);
      EXPECT_TRUE(*dialed);
    }
    EXPECT_NE(keys[0], keys[1]);
  });
}

TEST(Handshake, ChecksTheAnswer) {
  struct Case {
    const char* name;
    std::string answer;  // "KEY" stands for the correct accept key
    std::string error;   // empty: accepted
    bool compression;
  };
  const std::string good = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: KEY\r\n";
  const Case cases[] = {
      {"plain", "HTTP/1.1 101 Switching Protocols\r\n" + good, "", false},
      {"letter case and spacing",
       "HTTP/1.1 101 OK\r\nupgrade:WebSocket\r\nCONNECTION:  keep-alive, Upgrade \r\n"
       "sec-websocket-accept: KEY\r\n",
       "", false},
      {"another subprotocol", "HTTP/1.1 101 OK\r\n" + good + "Sec-WebSocket-Protocol: other\r\n", "", false},
      {"deflate",
       "HTTP/1.1 101 OK\r\n" + good +
           "Sec-WebSocket-Extensions: permessage-deflate; server_no_context_takeover; "
           "client_no_context_takeover\r\n",
       "", true},
      {"deflate, server side only",
       "HTTP/1.1 101 OK\r\n" + good +
           "Sec-WebSocket-Extensions: x-other, permessage-deflate;server_no_context_takeover\r\n",
       "", true},
      {"unknown extension only", "HTTP/1.1 101 OK\r\n" + good + "Sec-WebSocket-Extensions: x-other\r\n", "",
       false},
      {"deflate without parameters",
       "HTTP/1.1 101 OK\r\n" + good + "Sec-WebSocket-Extensions: permessage-deflate\r\n",
       "websocket: invalid compression negotiation", false},
      {"deflate, client side only",
       "HTTP/1.1 101 OK\r\n" + good +
           "Sec-WebSocket-Extensions: permessage-deflate; client_no_context_takeover\r\n",
       "websocket: invalid compression negotiation", false},
      {"200", "HTTP/1.1 200 OK\r\n" + good, "websocket: bad handshake", false},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n", "websocket: bad handshake", false},
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: ws://127.0.0.1:1/\r\n", "websocket: bad handshake",
       false},
      {"no Upgrade", "HTTP/1.1 101 OK\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: KEY\r\n",
       "websocket: bad handshake", false},
      {"other Upgrade",
       "HTTP/1.1 101 OK\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: KEY\r\n",
       "websocket: bad handshake", false},
      {"no Connection token",
       "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: keep-alive\r\nSec-WebSocket-Accept: KEY\r\n",
       "websocket: bad handshake", false},
      {"wrong Accept",
       "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
       "s3pPLMBiTxaK9kOWzM0YzzK+xOo=\r\n",
       "websocket: bad handshake", false},
      {"no Accept", "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n",
       "websocket: bad handshake", false},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n", "websocket: bad handshake", false},
  };
  RunAsync([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    const Dialer dialer = TestDialer();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto [client, server] = co_await SocketPair();
      Peer peer(std::move(server));
      std::optional<Result<std::shared_ptr<Conn>>> dialed;
      Start(ex, Upgrade(std::make_unique<net::Stream>(std::move(client)), "h", "/", dialer), dialed);
      const std::string head = co_await peer.ReadHead();
      const std::string key = KeyOf(head);
      std::string answer = std::regex_replace(c.answer, std::regex("KEY"), AcceptKey(key)) + "\r\n";
      co_await peer.Send(answer);
      while (!dialed) co_await Sleep(1ms);
      if (!c.error.empty()) {
        CO_ASSERT_TRUE(!*dialed);
        EXPECT_EQ(dialed->error().message, c.error);
        const auto eof = co_await peer.ReadEof();
        EXPECT_TRUE(eof) << "the connection stays open after a refused answer";
        continue;
      }
      CO_ASSERT_TRUE(*dialed);
      auto conn = dialed->value();
      // Compression on shows in the first outgoing frame.
      const auto sent = co_await conn->WriteMessage(kText, "f\n");
      CO_ASSERT_TRUE(!sent);
      auto frame = co_await peer.ReadFrame();
      CO_ASSERT_TRUE(frame);
      EXPECT_EQ(frame->rsv == 0x40, c.compression);
    }
  });
}

TEST(Handshake, FramesThatArriveWithTheAnswerAreKept) {
  RunAsync([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    const Dialer dialer = TestDialer();
    auto [client, server] = co_await SocketPair();
    Peer peer(std::move(server));
    std::optional<Result<std::shared_ptr<Conn>>> dialed;
    Start(ex, Upgrade(std::make_unique<net::Stream>(std::move(client)), "h", "/", dialer), dialed);
    const std::string head = co_await peer.ReadHead();
    const std::string key = KeyOf(head);
    // The answer in two pieces, split inside the empty line; the first frames right behind it.
    const std::string bytes = Answer(key) + ServerFrame(kText, "hello") + ServerFrame(kText, "again");
    const std::size_t split = Answer(key).size() - 1;
    co_await peer.Send(bytes.substr(0, split));
    co_await Sleep(20ms);
    co_await peer.Send(bytes.substr(split));
    while (!dialed) co_await Sleep(1ms);
    CO_ASSERT_TRUE(*dialed);
    auto conn = dialed->value();
    for (const char* expected : {"hello", "again"}) {
      auto message = co_await conn->ReadMessage();
      CO_ASSERT_TRUE(message);
      EXPECT_EQ(message->data, expected);
    }
  });
}

TEST(Handshake, EndOfStreamBeforeTheAnswerFails) {
  RunAsync([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    const Dialer dialer = TestDialer();
    auto [client, server] = co_await SocketPair();
    Peer peer(std::move(server));
    std::optional<Result<std::shared_ptr<Conn>>> dialed;
    Start(ex, Upgrade(std::make_unique<net::Stream>(std::move(client)), "h", "/", dialer), dialed);
    co_await peer.ReadHead();
    co_await peer.Send("HTTP/1.1 101 Switching");
    peer.Socket().shutdown(tcp::socket::shutdown_send);
    while (!dialed) co_await Sleep(1ms);
    CO_ASSERT_TRUE(!*dialed);
    EXPECT_EQ(dialed->error().code, asio::error::eof);
  });
}

}  // namespace
}  // namespace zovi::websocket::testing
