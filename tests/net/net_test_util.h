// Helpers for the dialling tests: scripted peers on loopback and a fake environment; coroutines
// run with the shared runner (support/coroutine.h).
#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "base/async.h"
#include "net/dial.h"
#include "support/coroutine.h"

namespace zovi::net::test {

using namespace std::chrono_literals;

// The coroutine runner of every test folder.
using zovi::testing::RunUntil;
using zovi::testing::RunUntilDone;
using zovi::testing::Spawn;

// An environment made of a fixed table.
inline Getenv FakeEnvironment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// A listening socket on a loopback address with a port of the system's choice.
struct Listener {
  asio::ip::tcp::acceptor acceptor;
  uint16_t port;

  explicit Listener(asio::io_context& io, const char* address = "127.0.0.1")
      : acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address(address), 0)),
        port(acceptor.local_endpoint().port()) {}
};

// Reads up to and including the first empty line.
inline asio::awaitable<std::string> ReadHead(asio::ip::tcp::socket& socket) {
  std::string head;
  auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", kUseTuple);
  if (ec) co_return "";
  co_return head;
}

// Reads exactly `size` bytes (fewer when the peer closes). Do not read again after a short
// read: a read after the end of the stream may wait for ever.
inline asio::awaitable<std::string> ReadExactly(asio::ip::tcp::socket& socket, size_t size) {
  std::string data(size, '\0');
  auto [ec, n] = co_await asio::async_read(socket, asio::buffer(data), kUseTuple);
  data.resize(n);
  co_return data;
}

inline asio::awaitable<void> WriteAll(asio::ip::tcp::socket& socket, std::string data) {
  co_await asio::async_write(socket, asio::buffer(data), kUseTuple);
}

// Copies bytes from one socket to the other until either side ends.
inline asio::awaitable<void> Pipe(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to) {
  std::array<char, 4096> buffer;
  while (true) {
    auto [readError, n] = co_await from.async_read_some(asio::buffer(buffer), kUseTuple);
    if (readError) break;
    auto [writeError, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), kUseTuple);
    if (writeError) break;
  }
  std::error_code ignored;
  to.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

// Writes `line` through the stream and reads `expected.size()` bytes back.
inline asio::awaitable<std::string> Exchange(Stream& stream, std::string line, size_t expected) {
  auto [writeError, written] = co_await stream.Write(asio::buffer(line));
  if (writeError) co_return "write failed: " + writeError.message();
  std::string answer;
  std::array<char, 256> buffer;
  while (answer.size() < expected) {
    auto [readError, n] = co_await stream.ReadSome(asio::buffer(buffer));
    if (readError) co_return answer + " (read failed: " + readError.message() + ")";
    answer.append(buffer.data(), n);
  }
  co_return answer;
}

}  // namespace zovi::net::test
