#include "net/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace zovi::net {
namespace {

// An integer socket option, in the form asio's set_option takes (SettableSocketOption).
template <int Level, int Name>
class IntegerOption {
 public:
  explicit IntegerOption(int option) : value(option) {}
  template <typename Protocol>
  int level(const Protocol&) const {
    return Level;
  }
  template <typename Protocol>
  int name(const Protocol&) const {
    return Name;
  }
  template <typename Protocol>
  const int* data(const Protocol&) const {
    return &value;
  }
  template <typename Protocol>
  std::size_t size(const Protocol&) const {
    return sizeof value;
  }

 private:
  int value;
};

}  // namespace

std::error_code SetConnectionOptions(TcpSocket& socket) {
  std::error_code ec;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) return ec;
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  if (ec) return ec;
  using Idle = IntegerOption<IPPROTO_TCP, TCP_KEEPIDLE>;
  using Interval = IntegerOption<IPPROTO_TCP, TCP_KEEPINTVL>;
  socket.set_option(Idle(15), ec);
  if (ec) return ec;
  socket.set_option(Interval(15), ec);
  return ec;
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
