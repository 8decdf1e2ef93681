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

// Windows has no per-call flag for a write that does not wait: the socket is switched to
// non-blocking mode once (asynchronous operations are not affected by it) and written directly.
std::size_t SendNow(asio::ip::tcp::socket& socket, asio::const_buffer buffer, std::error_code& ec) {
  ec.clear();
  if (!socket.non_blocking()) {
    socket.non_blocking(true, ec);
    if (ec) return 0;
  }
  return socket.write_some(buffer, ec);
}

// Windows raises no signal for a write to a closed pipe or socket.
void IgnoreBrokenPipes() {}

}  // namespace zovi::platform
