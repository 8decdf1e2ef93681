// Opening a WebSocket connection: stream, proxy, TLS and the HTTP/1.1 upgrade, all under one
// handshake time limit.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/dial.h"
#include "websocket/conn.h"

namespace zovi::websocket {

struct Dialer {
  std::size_t readBufferSize = 1024;
  std::size_t writeBufferSize = 1024;
  bool enableCompression = true;
  std::chrono::steady_clock::duration handshakeTimeout = std::chrono::seconds(15);
  std::vector<std::string> subprotocols;
  std::string userAgent = "zovi-proxy";  // product token, e.g. "zovi-proxy/1.2.3"
  net::DialOptions net;                  // TLS verification switch and environment for the proxy choice
};

// Dials `url` (text form of a ws or wss URL). On failure the error text is the cause:
// "malformed ws or wss URL", "websocket: bad handshake", a proxy or network failure, ...
asio::awaitable<Result<std::shared_ptr<Conn>>> Dial(const Dialer& dialer, std::string_view url);

}  // namespace zovi::websocket
