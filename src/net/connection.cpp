#include "net/connection.h"

#include "platform/socket.h"

namespace zovi::net {

std::error_code SetConnectionOptions(TcpSocket& socket) {
  std::error_code ec;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) return ec;
  return platform::SetKeepAlive(socket, std::chrono::seconds(15));
}

std::string EndpointText(const asio::ip::tcp::endpoint& endpoint) {
  const auto& address = endpoint.address();
  std::string host;
  if (address.is_v6()) {
    auto v6 = address.to_v6();
    host = v6.is_v4_mapped() ? asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string()
                             : "[" + v6.to_string() + "]";
  } else {
    host = address.to_string();
  }
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace zovi::net
