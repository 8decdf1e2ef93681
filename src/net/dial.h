// Opening the byte stream under a WebSocket connection: name look-up, TCP, the proxy the
// environment names (HTTP CONNECT or SOCKS5), and TLS for wss.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/stream.h"
#include "url/url.h"

namespace zovi::net {

// Reads an environment variable; nullopt when it is unset.
using Getenv = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> ProcessGetenv(std::string_view name);

struct DialOptions {
  bool insecureTls = false;  // accept any certificate and any host name
  Getenv getenv = ProcessGetenv;
};

// Connects to the host and port of a ws or wss URL (default ports 80 and 443), through the
// proxy chosen from the environment, with Nagle off and 15 s keep-alive, and runs TLS for wss.
// Carries no deadline of its own: the caller races it against one.
asio::awaitable<Result<std::unique_ptr<Stream>>> Dial(const url::Url& target, const DialOptions& options);

}  // namespace zovi::net
