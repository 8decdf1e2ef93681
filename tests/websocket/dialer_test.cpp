// Dial: the URL checks and the one time limit over connecting and upgrading.
#include "websocket/dialer.h"
#include "peer.h"

namespace zovi::websocket::testing {
namespace {

Dialer NoProxyDialer() {
  Dialer dialer;
  dialer.net.getenv = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  return dialer;
}

TEST(Dial, RefusesUrlsWithUserInformationOrAnotherScheme) {
  const char* urls[] = {"ws://user:secret@127.0.0.1:1/", "ws://user@127.0.0.1:1/", "wss://user:@127.0.0.1:1/",
                        "http://127.0.0.1:1/",           "https://127.0.0.1:1/",   "tcp://127.0.0.1:1"};
  RunAsync([&]() -> asio::awaitable<void> {
    const Dialer dialer = NoProxyDialer();
    for (const char* url : urls) {
      SCOPED_TRACE(url);
      auto conn = co_await Dial(dialer, url);
      CO_ASSERT_TRUE(!conn);
      EXPECT_EQ(conn.error().message, "malformed ws or wss URL");
    }
  });
}

TEST(Dial, TimeLimitCoversTheUpgradeAndClosesTheConnection) {
  RunAsync([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(ex, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    Dialer dialer = NoProxyDialer();
    dialer.handshakeTimeout = 200ms;
    const std::string url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";

    std::optional<Result<std::shared_ptr<Conn>>> dialed;
    const auto start = Clock::now();
    Start(ex, Dial(dialer, url), dialed);
    // The server takes the connection and reads the request, but never answers.
    Peer peer(co_await acceptor.async_accept(asio::use_awaitable));
    const std::string head = co_await peer.ReadHead();
    EXPECT_EQ(head.rfind("GET / HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u) << head;
    const bool eof = co_await peer.ReadEof();
    EXPECT_TRUE(eof);
    while (!dialed) co_await Sleep(1ms);
    const auto took = Clock::now() - start;
    CO_ASSERT_TRUE(!*dialed);
    EXPECT_EQ(dialed->error().message, "dial timeout");
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 15s);
  });
}

}  // namespace
}  // namespace zovi::websocket::testing
