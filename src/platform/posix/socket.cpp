#include "platform/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>

namespace zovi::platform {

std::error_code SetKeepAlive(asio::ip::tcp::socket& socket, std::chrono::seconds idle) {
  std::error_code ec;
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  if (ec) return ec;
  using Idle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
  using Interval = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>;
  socket.set_option(Idle(static_cast<int>(idle.count())), ec);
  if (ec) return ec;
  socket.set_option(Interval(static_cast<int>(idle.count())), ec);
  return ec;
}

std::size_t SendNow(asio::ip::tcp::socket& socket, asio::const_buffer buffer, std::error_code& ec) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t n = ::send(socket.native_handle(), buffer.data(), buffer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      ec.clear();
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    ec = errno == EAGAIN || errno == EWOULDBLOCK ? asio::error::would_block
                                                 : std::error_code(errno, asio::error::get_system_category());
    return 0;
  }
  ec = asio::error::would_block;
  return 0;
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace zovi::platform
