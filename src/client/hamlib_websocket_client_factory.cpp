#include "client/hamlib_websocket_client_factory.h"

#include "client/hamlib_websocket_client.h"

namespace zovi::client {
namespace {

// A fresh client per accepted connection, alive until its relay has ended.
asio::awaitable<Status> handleFunc(std::shared_ptr<const RelaySettings> settings, logging::Logger* logger,
                                   std::shared_ptr<net::TcpSocket> conn) {
  auto client = NewHamlibWebSocketClient(std::move(settings), *logger);
  co_return co_await client->Handle(std::move(conn));
}

}  // namespace

asio::awaitable<Result<net::ConnectionListenerFunc>> NewHamlibWebSocketClientFactory(
    const url::Url& targetUrl, bool insecureTls, bool testConnection, logging::Logger& logger,
    RelayTimings timings) {
  auto settings = std::make_shared<RelaySettings>();
  settings->targetUrlText = targetUrl.String();
  settings->targetUrlRedacted = targetUrl.Redacted();
  if (settings->targetUrlText.empty()) co_return Error("Hamlib proxy target URL is empty");
  if (targetUrl.scheme != "ws" && targetUrl.scheme != "wss") {
    co_return Error("Hamlib proxy target URL is not a WebSocket URL: " + settings->targetUrlRedacted);
  }
  // The dial refuses user information before the host for every client; say so once, at start.
  if (targetUrl.user) {
    co_return Error("Hamlib proxy target URL carries user information (malformed ws or wss URL): " +
                    settings->targetUrlRedacted);
  }
  settings->dialer = createHamlibWebSocketDialer(insecureTls, timings);
  settings->timings = timings;
  std::shared_ptr<const RelaySettings> shared = std::move(settings);

  if (testConnection) {
    if (auto err = co_await NewHamlibWebSocketClient(shared, logger)->Test()) {
      co_return Wrap("error testing Hamlib proxy connection: ", *err);
    }
  }

  net::ConnectionListenerFunc handler = [shared, log = &logger](std::shared_ptr<net::TcpSocket> conn) {
    return handleFunc(shared, log, std::move(conn));
  };
  co_return handler;
}

}  // namespace zovi::client
