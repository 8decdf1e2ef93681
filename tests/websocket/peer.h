// Test helpers: a coroutine runner, a loopback socket pair, and the server side of a scripted
// raw WebSocket peer that reads the client's frames byte by byte and writes any bytes.
#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/async.h"
#include "net/stream.h"
#include "websocket/conn.h"

namespace zovi::websocket::testing {

using asio::ip::tcp;
using namespace std::chrono_literals;
using enum Opcode;

// Fails the test and leaves the coroutine.
#define CO_ASSERT_TRUE(cond)                     \
  if (!(cond)) {                                 \
    ADD_FAILURE() << "assertion failed: " #cond; \
    co_return;                                   \
  }

// Runs a test coroutine on a fresh io_context, bounded in time.
template <typename Body>
void RunAsync(Body body, std::chrono::steady_clock::duration limit = 20s) {
  asio::io_context io;
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    done = true;
    failure = e;
  });
  io.run_for(limit);
  ASSERT_TRUE(done) << "test coroutine did not finish in time";
  if (failure) std::rethrow_exception(failure);
}

inline asio::awaitable<void> Sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(kUseTuple);
}

// Starts `op` on a coroutine of its own; `result` is set when it finishes.
template <typename T>
void Start(const asio::any_io_executor& ex, asio::awaitable<T> op, std::optional<T>& result) {
  auto run = [](asio::awaitable<T> op, std::optional<T>& result) -> asio::awaitable<void> {
    result.emplace(co_await std::move(op));
  };
  asio::co_spawn(ex, run(std::move(op), result), asio::detached);
}

// A connected loopback pair: {client, server}.
inline asio::awaitable<std::pair<tcp::socket, tcp::socket>> SocketPair() {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(ex, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(ex);
  co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  tcp::socket server = co_await acceptor.async_accept(asio::use_awaitable);
  co_return std::make_pair(std::move(client), std::move(server));
}

// One frame as the client sent it, payload unmasked.
struct ClientFrame {
  bool fin = false;
  int rsv = 0;  // the three reserved bits, 0x40 = RSV1
  Opcode opcode{};
  bool masked = false;
  std::array<std::uint8_t, 4> key{};
  std::string payload;
};

// A server frame, unmasked. `bits` is or-ed into the first byte (reserved bits); `opcode` may be
// any number, for frames that are not WebSocket.
inline std::string ServerFrame(int opcode, std::string_view payload, bool fin = true, std::uint8_t bits = 0) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | bits | opcode);
  const std::size_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(n);
  } else if (n <= 0xffff) {
    f += static_cast<char>(126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff);
  }
  f += payload;
  return f;
}

inline std::string ServerFrame(Opcode opcode, std::string_view payload, bool fin = true, std::uint8_t bits = 0) {
  return ServerFrame(static_cast<int>(opcode), payload, fin, bits);
}

inline std::string CloseBody(int status, std::string_view reason = {}) {
  std::string body;
  body += static_cast<char>(status >> 8);
  body += static_cast<char>(status & 0xff);
  body += reason;
  return body;
}

class RawPeer {
 public:
  explicit RawPeer(tcp::socket socket) : socket_(std::move(socket)) {}

  tcp::socket& Socket() { return socket_; }

  asio::awaitable<void> Send(std::string_view bytes) {
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes), kUseTuple);
    EXPECT_FALSE(ec) << ec.message();
  }

  // The request head, up to and including the empty line; empty on end of stream.
  asio::awaitable<std::string> ReadHead() {
    for (;;) {
      if (auto at = buffered_.find("\r\n\r\n"); at != std::string::npos) {
        std::string head = buffered_.substr(0, at + 4);
        buffered_.erase(0, at + 4);
        co_return head;
      }
      const bool more = co_await fill();
      if (!more) co_return std::string();
    }
  }

  // The next frame from the client; nullopt at end of stream or on an error.
  asio::awaitable<std::optional<ClientFrame>> ReadFrame() {
    bool ok = co_await need(2);
    if (!ok) co_return std::nullopt;
    ClientFrame frame;
    const auto b0 = static_cast<std::uint8_t>(buffered_[0]);
    const auto b1 = static_cast<std::uint8_t>(buffered_[1]);
    frame.fin = (b0 & 0x80) != 0;
    frame.rsv = b0 & 0x70;
    frame.opcode = static_cast<Opcode>(b0 & 0x0f);
    frame.masked = (b1 & 0x80) != 0;
    std::uint64_t length = b1 & 0x7f;
    std::size_t at = 2;
    const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    ok = co_await need(at + extra + 4);
    if (!ok) co_return std::nullopt;
    if (extra != 0) {
      length = 0;
      for (std::size_t i = 0; i < extra; ++i)
        length = (length << 8) | static_cast<std::uint8_t>(buffered_[at + i]);
      at += extra;
    }
    if (frame.masked) {
      for (int i = 0; i < 4; ++i) frame.key[i] = static_cast<std::uint8_t>(buffered_[at + i]);
      at += 4;
    }
    ok = co_await need(at + length);
    if (!ok) co_return std::nullopt;
    frame.payload = buffered_.substr(at, length);
    if (frame.masked) {
      for (std::size_t i = 0; i < frame.payload.size(); ++i)
        frame.payload[i] ^= static_cast<char>(frame.key[i % 4]);
    }
    buffered_.erase(0, at + length);
    co_return frame;
  }

  // True when the client closed its end and nothing more came.
  asio::awaitable<bool> ReadEof() {
    if (!buffered_.empty()) co_return false;
    const bool more = co_await fill();
    co_return !more;
  }

 private:
  asio::awaitable<bool> need(std::size_t size) {
    while (buffered_.size() < size) {
      const bool more = co_await fill();
      if (!more) co_return false;
    }
    co_return true;
  }

  asio::awaitable<bool> fill() {
    char chunk[4096];
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(chunk), kUseTuple);
    if (ec) co_return false;
    buffered_.append(chunk, n);
    co_return true;
  }

  tcp::socket socket_;
  std::string buffered_;
};

// A connection over the client end of a fresh pair, and the raw peer on the other end.
struct ConnAndPeer {
  std::shared_ptr<Conn> conn;
  std::unique_ptr<RawPeer> peer;
};

inline asio::awaitable<ConnAndPeer> NewConn(bool compression = false, std::size_t writeBufferSize = 1024,
                                            std::string_view leftover = {}) {
  auto [client, server] = co_await SocketPair();
  ConnAndPeer pair;
  pair.conn = std::make_shared<Conn>(std::make_unique<net::Stream>(std::move(client)),
                                     compression ? Compression::kOn : Compression::kOff, 1024,
                                     writeBufferSize, leftover);
  pair.peer = std::make_unique<RawPeer>(std::move(server));
  co_return pair;
}

}  // namespace zovi::websocket::testing
