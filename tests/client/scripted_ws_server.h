// A scripted WebSocket server for relay tests: plain sockets, every byte under the test's
// control. It accepts TCP connections, answers the upgrade (or not), reads the client's
// masked frames one by one and sends unmasked frames or raw bytes.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/async.h"

namespace zovi::testing {

using Tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

inline asio::awaitable<void> Timeout(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  (void)co_await timer.async_wait(kUseTuple);
}

// Runs `op`; nullopt when it has not finished within `limit` (it is then cancelled).
template <typename T>
asio::awaitable<std::optional<T>> Within(asio::awaitable<T> op, std::chrono::steady_clock::duration limit) {
  auto result = co_await (std::move(op) || Timeout(limit));
  if (result.index() == 0) co_return std::get<0>(std::move(result));
  co_return std::nullopt;
}

// Reads exactly `n` bytes; what arrived before a failure or the end of the stream otherwise.
inline asio::awaitable<std::string> ReadBytes(Tcp::socket& socket, std::size_t n) {
  std::string data(n, '\0');
  auto [ec, got] = co_await asio::async_read(socket, asio::buffer(data), kUseTuple);
  data.resize(got);
  co_return data;
}

// Reads until the end of the stream or a failure; returns what arrived and the failure.
inline asio::awaitable<std::pair<std::string, std::error_code>> ReadToEnd(Tcp::socket& socket) {
  std::string data;
  char chunk[4096];
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kUseTuple);
    data.append(chunk, n);
    if (ec) co_return std::make_pair(data, ec);
  }
}

// Writes every byte; false when the peer has gone (expected at the end of some scenarios).
inline asio::awaitable<bool> TryWrite(Tcp::socket& socket, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), kUseTuple);
  co_return !ec;
}

inline asio::awaitable<void> WriteBytes(Tcp::socket& socket, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), kUseTuple);
  EXPECT_FALSE(ec) << ec.message();
}

inline std::string AcceptKeyFor(const std::string& key) {
  std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), n);
}

struct Frame {
  bool fin = false;
  int rsv = 0;
  int opcode = -1;
  bool masked = false;
  std::string payload;
};

inline std::string ClosePayload(int status, std::string_view reason) {
  std::string p;
  p.push_back(static_cast<char>(status >> 8));
  p.push_back(static_cast<char>(status & 0xFF));
  p.append(reason);
  return p;
}

// An unmasked frame as a server sends it.
inline std::string ServerFrame(int opcode, std::string_view payload, bool fin = true) {
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(payload.size()));
  } else if (payload.size() < 65536) {
    f.push_back(126);
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    f.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
  }
  f.append(payload);
  return f;
}

// One accepted connection of the scripted server.
class Peer {
 public:
  explicit Peer(Tcp::socket socket) : socket(std::move(socket)) {}

  // Reads the HTTP request head.
  asio::awaitable<bool> ReadRequest() {
    auto [ec, n] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(pending), "\r\n\r\n", kUseTuple);
    if (ec) co_return false;
    request = pending.substr(0, n);
    pending.erase(0, n);
    auto at = request.find("Sec-WebSocket-Key: ");
    if (at != std::string::npos) key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
    co_return true;
  }

  // Answers 101 with a correct accept key and no extension.
  asio::awaitable<void> Upgrade(std::string extraHeaders = "Sec-WebSocket-Protocol: zovi-1\r\n") {
    co_await WriteBytes(socket,
                        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " +
                            AcceptKeyFor(key) + "\r\n" + extraHeaders + "\r\n");
  }

  // Reads one frame from the client, unmasking it; nullopt on failure or end of stream.
  asio::awaitable<std::optional<Frame>> ReadFrame() {
    if (!co_await fill(2)) co_return std::nullopt;
    Frame f;
    auto b0 = static_cast<unsigned char>(pending[0]);
    auto b1 = static_cast<unsigned char>(pending[1]);
    f.fin = b0 & 0x80;
    f.rsv = (b0 >> 4) & 0x7;
    f.opcode = b0 & 0x0F;
    f.masked = b1 & 0x80;
    std::uint64_t len = b1 & 0x7F;
    std::size_t head = 2;
    if (len == 126 || len == 127) {
      std::size_t extra = len == 126 ? 2 : 8;
      if (!co_await fill(2 + extra)) co_return std::nullopt;
      len = 0;
      for (std::size_t i = 0; i < extra; ++i) len = (len << 8) | static_cast<unsigned char>(pending[2 + i]);
      head += extra;
    }
    std::size_t maskAt = head;
    if (f.masked) head += 4;
    if (!co_await fill(head + len)) co_return std::nullopt;
    f.payload = pending.substr(head, len);
    if (f.masked) {
      for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= pending[maskAt + i % 4];
    }
    pending.erase(0, head + len);
    co_return f;
  }

  // Reads frames until a data frame or a close frame; skips pongs.
  asio::awaitable<std::optional<Frame>> ReadDataOrClose() {
    for (;;) {
      auto f = co_await ReadFrame();
      if (!f || f->opcode != 10) co_return f;
    }
  }

  asio::awaitable<void> Send(int opcode, std::string_view payload, bool fin = true) {
    co_await WriteBytes(socket, ServerFrame(opcode, payload, fin));
  }

  asio::awaitable<bool> TrySend(int opcode, std::string_view payload) {
    co_return co_await TryWrite(socket, ServerFrame(opcode, payload));
  }

  Tcp::socket socket;
  std::string request;
  std::string key;
  std::string pending;  // bytes read but not yet parsed

 private:
  asio::awaitable<bool> fill(std::size_t n) {
    while (pending.size() < n) {
      char chunk[4096];
      auto [ec, got] = co_await socket.async_read_some(asio::buffer(chunk), kUseTuple);
      pending.append(chunk, got);
      if (ec) co_return pending.size() >= n;
    }
    co_return true;
  }
};

class ScriptedWsServer {
 public:
  explicit ScriptedWsServer(asio::io_context& context, int receiveBuffer = 0) : acceptor(context) {
    Tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    if (receiveBuffer > 0) acceptor.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    acceptor.bind(endpoint);
    acceptor.listen();
  }

  std::string Url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  }

  // Accepts one connection and reads its request head.
  asio::awaitable<std::unique_ptr<Peer>> Accept() {
    auto [ec, socket] = co_await acceptor.async_accept(kUseTuple);
    if (ec) co_return nullptr;
    auto peer = std::make_unique<Peer>(std::move(socket));
    if (!co_await peer->ReadRequest()) co_return nullptr;
    co_return peer;
  }

  // Accepts one connection and completes the upgrade.
  asio::awaitable<std::unique_ptr<Peer>> AcceptUpgraded() {
    auto peer = co_await Accept();
    if (peer) co_await peer->Upgrade();
    co_return peer;
  }

  Tcp::acceptor acceptor;
};

}  // namespace zovi::testing
