// The connection tests' own piece: a connection over the client end of a fresh loopback pair,
// with the scripted peer (tests/support) on the other end.
#pragma once

#include <memory>
#include <string_view>

#include "net/stream.h"
#include "support/coroutine.h"
#include "support/ws_peer.h"
#include "websocket/conn.h"

namespace zovi::websocket::testing {

using namespace zovi::testing;
using tcp = asio::ip::tcp;

struct ConnAndPeer {
  std::shared_ptr<Conn> conn;
  std::unique_ptr<Peer> peer;
};

inline asio::awaitable<ConnAndPeer> NewConn(bool compression = false, std::size_t writeBufferSize = 1024,
                                            std::string_view leftover = {}) {
  auto [client, server] = co_await SocketPair();
  ConnAndPeer pair;
  pair.conn = std::make_shared<Conn>(std::make_unique<net::Stream>(std::move(client)), compression, 1024,
                                     writeBufferSize, leftover);
  pair.peer = std::make_unique<Peer>(std::move(server));
  co_return pair;
}

}  // namespace zovi::websocket::testing
