// TLS on the client side of a connected socket.
#pragma once

#include <asio.hpp>

#include <memory>
#include <string_view>

#include "base/result.h"
#include "net/stream.h"

namespace zovi::net {

// Runs the TLS handshake over `socket` for serverName (a host name or an IP address, without
// port or brackets). The certificate chain is checked against the system's trusted roots and
// serverName unless insecure is set. SNI carries serverName unless it is an IP address.
asio::awaitable<Result<std::unique_ptr<Stream>>> TlsClientHandshake(Tcp::socket socket,
                                                                    std::string_view serverName,
                                                                    bool insecure);

}  // namespace zovi::net
