#include "platform/socket.h"

// clang-format off
#include <winsock2.h>
#include <mstcpip.h>
// clang-format on

namespace zovi::platform {

std::error_code SetKeepAlive(asio::ip::tcp::socket& socket, std::chrono::seconds idle) {
  std::error_code ec;
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  if (ec) return ec;
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(idle).count());
  values.keepaliveinterval = values.keepalivetime;
  DWORD returned = 0;
  if (WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
               nullptr) != 0) {
    return std::error_code(WSAGetLastError(), asio::error::get_system_category());
  }
  return ec;
}

// Windows raises no signal for a write to a closed pipe or socket.
void IgnoreBrokenPipes() {}

}  // namespace zovi::platform
