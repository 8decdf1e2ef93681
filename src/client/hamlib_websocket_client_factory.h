// The relay client factory: checks the target URL, fixes the dialling options, optionally
// tests the connection once, and returns the handler that relays each accepted client.
#pragma once

#include <asio.hpp>

#include <chrono>

#include "base/result.h"
#include "logging/logger.h"
#include "net/connection.h"
#include "url/url.h"

namespace zovi::client {

// Deadlines of the relay. The program always uses these defaults; tests shorten them.
struct RelayTimings {
  std::chrono::steady_clock::duration commandRead = std::chrono::seconds(10);
  std::chrono::steady_clock::duration messageWrite = std::chrono::seconds(10);
  std::chrono::steady_clock::duration closeWrite = std::chrono::seconds(10);
  std::chrono::steady_clock::duration clientWrite = std::chrono::seconds(10);
  std::chrono::steady_clock::duration pongWrite = std::chrono::seconds(10);
  std::chrono::steady_clock::duration readDeadline = std::chrono::seconds(60);
  std::chrono::steady_clock::duration handshake = std::chrono::seconds(15);
};

// Errors: "Hamlib proxy target URL is empty", "Hamlib proxy target URL is not a WebSocket
// URL: %s", "Hamlib proxy target URL carries user information (malformed ws or wss URL): %s"
// (the password hidden), "error testing Hamlib proxy connection: %s".
asio::awaitable<Result<net::ConnectionListenerFunc>> NewHamlibWebSocketClientFactory(
    const url::Url& targetUrl, bool insecureTls, bool testConnection, logging::Logger& logger,
    RelayTimings timings = {});

}  // namespace zovi::client
