#include "net/stream.h"

#include <array>

#include "base/async.h"
#include "platform/socket.h"

namespace zovi::net {
namespace {
constexpr auto kNoThrow = kUseTuple;
}  // namespace

Stream::Stream(Tcp::socket socket) : stream_(std::move(socket)) {
  std::error_code ec;
  remote_ = std::get<Tcp::socket>(stream_).remote_endpoint(ec);
}

Stream::Stream(std::unique_ptr<TlsStream> tls, std::shared_ptr<asio::ssl::context> context)
    : stream_(std::move(tls)), context_(std::move(context)) {
  std::error_code ec;
  remote_ = Socket().remote_endpoint(ec);
}

Tcp::socket& Stream::Socket() {
  if (auto* plain = std::get_if<Tcp::socket>(&stream_)) return *plain;
  return std::get<std::unique_ptr<TlsStream>>(stream_)->next_layer();
}

asio::any_io_executor Stream::GetExecutor() { return Socket().get_executor(); }

bool Stream::IsOpen() const { return !closed_; }

std::error_code Stream::Close() {
  if (closed_) return {};
  closed_ = true;
  std::error_code ec;
  Socket().shutdown(Tcp::socket::shutdown_both, ec);
  Socket().close(ec);
  return ec;
}

asio::awaitable<std::tuple<std::error_code, std::size_t>> Stream::ReadSome(asio::mutable_buffer buffer,
                                                                           asio::cancellation_slot cancel) {
  // Without a slot of its own the read keeps the coroutine's, so that a race cancels it.
  if (!cancel.is_connected()) {
    if (auto* plain = std::get_if<Tcp::socket>(&stream_))
      co_return co_await plain->async_read_some(buffer, kNoThrow);
    co_return co_await std::get<std::unique_ptr<TlsStream>>(stream_)->async_read_some(buffer, kNoThrow);
  }
  if (auto* plain = std::get_if<Tcp::socket>(&stream_)) {
    co_return co_await plain->async_read_some(buffer, asio::bind_cancellation_slot(cancel, kNoThrow));
  }
  co_return co_await std::get<std::unique_ptr<TlsStream>>(stream_)->async_read_some(
      buffer, asio::bind_cancellation_slot(cancel, kNoThrow));
}

std::size_t Stream::TryWrite(asio::const_buffer buffer, std::error_code& ec) {
  ec.clear();
  auto* plain = std::get_if<Tcp::socket>(&stream_);
  if (plain == nullptr || closed_) {
    ec = closed_ ? asio::error::bad_descriptor : asio::error::would_block;
    return 0;
  }
  return platform::SendNow(*plain, buffer, ec);
}

asio::awaitable<std::tuple<std::error_code, std::size_t>> Stream::Write(asio::const_buffer buffer) {
  if (auto* plain = std::get_if<Tcp::socket>(&stream_))
    co_return co_await asio::async_write(*plain, buffer, kNoThrow);
  co_return co_await asio::async_write(*std::get<std::unique_ptr<TlsStream>>(stream_), buffer, kNoThrow);
}

asio::awaitable<std::tuple<std::error_code, std::size_t>> Stream::Write(asio::const_buffer first,
                                                                        asio::const_buffer second) {
  std::array<asio::const_buffer, 2> buffers{first, second};
  if (auto* plain = std::get_if<Tcp::socket>(&stream_))
    co_return co_await asio::async_write(*plain, buffers, kNoThrow);
  co_return co_await asio::async_write(*std::get<std::unique_ptr<TlsStream>>(stream_), buffers, kNoThrow);
}

}  // namespace zovi::net
