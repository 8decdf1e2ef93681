// A connected byte stream to a server: plain TCP, or TLS over TCP (possibly inside a proxy
// tunnel). Reads and writes report failures as error codes; nothing throws.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <cstddef>
#include <memory>
#include <system_error>
#include <tuple>
#include <variant>

namespace zovi::net {

using Tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<Tcp::socket>;

class Stream {
 public:
  explicit Stream(Tcp::socket socket);
  Stream(std::unique_ptr<TlsStream> tls, std::shared_ptr<asio::ssl::context> context);

  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Reads at least one byte (or fails). End of stream is asio::error::eof. A signal on
  // `cancel` (when given) ends a read that is still waiting with asio::error::operation_aborted;
  // a read that has already taken bytes returns them.
  asio::awaitable<std::tuple<std::error_code, std::size_t>> ReadSome(asio::mutable_buffer buffer,
                                                                     asio::cancellation_slot cancel = {});
  // Writes every byte of the buffers (or fails).
  asio::awaitable<std::tuple<std::error_code, std::size_t>> Write(asio::const_buffer buffer);
  asio::awaitable<std::tuple<std::error_code, std::size_t>> Write(asio::const_buffer first,
                                                                  asio::const_buffer second);

  // Writes what the plain TCP socket takes at once, without waiting; would_block when it takes
  // nothing. On a TLS stream it writes nothing and returns would_block.
  std::size_t TryWrite(asio::const_buffer buffer, std::error_code& ec);
  bool IsPlain() const { return std::holds_alternative<Tcp::socket>(stream_); }

  // Closes the TCP connection (no TLS close-notify); pending operations fail at once.
  // Closing again does nothing.
  std::error_code Close();
  bool IsOpen() const;

  // The remote end of the TCP connection: the server, or the proxy when one is used.
  Tcp::endpoint RemoteEndpoint() const { return remote_; }
  Tcp::socket& Socket();
  asio::any_io_executor GetExecutor();

 private:
  std::variant<Tcp::socket, std::unique_ptr<TlsStream>> stream_;
  std::shared_ptr<asio::ssl::context> context_;
  Tcp::endpoint remote_;
  bool closed_ = false;
};

}  // namespace zovi::net
