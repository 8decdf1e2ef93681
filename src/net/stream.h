// A connected byte stream: plain TCP, or TLS over TCP (possibly inside a proxy tunnel). Reads
// and writes report failures as error codes; nothing throws.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <cstddef>
#include <memory>
#include <system_error>
#include <tuple>
#include <variant>

#include "net/deadline.h"

namespace zovi::net {

using Tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<Tcp::socket>;
using IoResult = std::tuple<std::error_code, std::size_t>;

class Stream {
 public:
  explicit Stream(Tcp::socket socket);
  Stream(std::unique_ptr<TlsStream> tls, std::shared_ptr<asio::ssl::context> tlsContext);

  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Reads at least one byte (or fails). End of stream is asio::error::eof. The first form is
  // cancelled with the awaiting coroutine (as in a race against a timer); the second by a signal
  // on `cancel` alone, typically a deadline's (Deadline::Begin), and a read that has already
  // taken bytes returns them.
  asio::awaitable<IoResult> ReadSome(asio::mutable_buffer buffer);
  asio::awaitable<IoResult> ReadSome(asio::mutable_buffer buffer, asio::cancellation_slot cancel);

  // Writes every byte (or fails); cancelled with the awaiting coroutine.
  asio::awaitable<IoResult> Write(asio::const_buffer buffer);
  // Writes every byte before `deadline` (std::errc::timed_out past it, when part of the bytes
  // may be out). What the socket takes at once goes out without waiting.
  asio::awaitable<IoResult> Write(asio::const_buffer buffer, Deadline& deadline);

  // Closes the TCP connection (no TLS close-notify); pending operations fail at once with
  // asio::error::operation_aborted. Closing again does nothing.
  std::error_code Close();
  bool IsOpen() const { return !closed; }

  // The remote end of the TCP connection: the server, or the proxy when one is used, or the
  // client of an accepted connection.
  Tcp::endpoint RemoteEndpoint() const { return remote; }
  Tcp::socket& Socket();
  asio::any_io_executor GetExecutor();

 private:
  std::variant<Tcp::socket, std::unique_ptr<TlsStream>> stream;
  std::shared_ptr<asio::ssl::context> context;
  Tcp::endpoint remote;
  bool closed = false;
};

}  // namespace zovi::net
