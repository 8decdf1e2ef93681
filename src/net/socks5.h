// A connection through a SOCKS version 5 proxy (RFC 1928, with RFC 1929 user/password).
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "url/url.h"

namespace zovi::net {

// Asks the proxy at the other end of `socket` to connect to host:port. A host name goes to the
// proxy unresolved. When the proxy URL has a user, user/password authentication is offered.
asio::awaitable<Status> Socks5Connect(asio::ip::tcp::socket& socket, const url::Url& proxy,
                                      std::string_view host, uint16_t port);

}  // namespace zovi::net
