// The TCP listener: binds one local address, accepts rig-control clients and hands each
// accepted connection, on a coroutine of its own, to the connection handler.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "logging/logger.h"
#include "net/connection.h"

namespace zovi::server {

class TcpServer {
 public:
  TcpServer(asio::any_io_executor executor, std::string ipAddress, std::uint16_t port,
            net::ConnectionListenerFunc connectionListenerFunc, logging::Logger& logger);
  ~TcpServer();

  // Binds and listens, logs, starts the accept loop and returns; or fails and starts nothing.
  Status Run();
  // Marks the server closed and closes the listening socket; the accept loop ends silently.
  void Close();
  // The listening socket's local address (after a successful Run).
  asio::ip::tcp::endpoint LocalEndpoint() const;

 private:
  struct State;  // shared with the accept loop so it can outlive a Close
  std::shared_ptr<State> state;

  static asio::awaitable<void> accept(std::shared_ptr<State> state);
  static asio::awaitable<void> handleConnection(std::shared_ptr<State> state,
                                                std::shared_ptr<net::TcpSocket> conn);
};

std::unique_ptr<TcpServer> NewTcpServer(asio::any_io_executor executor, std::string ipAddress,
                                        std::uint16_t port,
                                        net::ConnectionListenerFunc connectionListenerFunc,
                                        logging::Logger& logger);

}  // namespace zovi::server
