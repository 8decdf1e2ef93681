// A tunnel through an HTTP proxy with the CONNECT method.
#pragma once

#include <asio.hpp>

#include <string_view>

#include "base/result.h"
#include "url/url.h"

namespace zovi::net {

// Asks the proxy at the other end of `socket` for a tunnel to hostPort ("host:port"), with
// Basic proxy authorisation when the proxy URL has a user and a password. Any answer but 200
// fails with the answer's reason phrase. Reads nothing beyond the answer's header.
asio::awaitable<Status> HttpConnect(asio::ip::tcp::socket& socket, const url::Url& proxy,
                                    std::string_view hostPort);

}  // namespace zovi::net
