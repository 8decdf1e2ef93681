#include "net/dial.h"

#include <charconv>
#include <cstdlib>

#include "base/async.h"
#include "base/text.h"
#include "net/connection.h"
#include "net/http_connect.h"
#include "net/proxy.h"
#include "net/socks5.h"
#include "net/tls.h"

namespace zovi::net {
namespace {

using ResolveResults = Tcp::resolver::results_type;
using ResolveChannel = asio::experimental::channel<void(std::error_code, ResolveResults)>;

std::optional<uint16_t> portNumber(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// The system resolver works on a thread of its own and cannot be interrupted, so the answer is
// awaited through a channel: cancelling the wait returns at once and the late answer is dropped.
asio::awaitable<std::tuple<std::error_code, ResolveResults>> resolve(const std::string& host,
                                                                     const std::string& port) {
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<ResolveChannel>(executor, 1);
  auto resolver = std::make_shared<Tcp::resolver>(executor);
  resolver->async_resolve(host, port, Tcp::resolver::numeric_service,
                          [channel, resolver](std::error_code ec, ResolveResults results) {
                            channel->try_send(ec, std::move(results));
                          });
  co_return co_await channel->async_receive(kUseTuple);
}

// Name look-up and TCP connection to host:port (each address in turn), with the connection
// options set.
asio::awaitable<Result<Tcp::socket>> connectTcp(const std::string& host, const std::string& port) {
  const std::string address = JoinHostPort(host, port);
  if (host.empty()) co_return Error("dial tcp " + address + ": missing host");
  auto number = portNumber(port);
  if (!number) co_return Error("dial tcp " + address + ": invalid port");

  Tcp::socket socket(co_await asio::this_coro::executor);
  std::error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (!ec) {
    std::tie(ec) = co_await socket.async_connect(Tcp::endpoint(ip, *number), kUseTuple);
  } else {
    auto [lookupError, endpoints] = co_await resolve(host, port);
    if (lookupError) co_return Error("dial tcp: lookup " + host + ": " + lookupError.message(), lookupError);
    Tcp::endpoint connected;
    std::tie(ec, connected) = co_await asio::async_connect(socket, endpoints, kUseTuple);
  }
  if (ec) co_return Error("dial tcp " + address + ": " + ec.message(), ec);
  if (auto optionError = SetConnectionOptions(socket)) {
    co_return Error("dial tcp " + address + ": setting socket options: " + optionError.message(),
                    optionError);
  }
  co_return socket;
}

// A TCP connection to host:port through the proxy.
asio::awaitable<Result<Tcp::socket>> connectThroughProxy(const url::Url& proxy, const std::string& host,
                                                         const std::string& port) {
  std::string proxyPort = proxy.Port();
  bool http = proxy.scheme == "http";
  bool socks = proxy.scheme == "socks5" || proxy.scheme == "socks5h";
  if (!http && !socks) co_return Error("proxy: unknown scheme: " + proxy.scheme);
  if (proxyPort.empty()) proxyPort = http ? "80" : "1080";

  auto socket = co_await connectTcp(proxy.Hostname(), proxyPort);
  if (!socket) co_return socket.error();
  Status tunnel;
  if (http) {
    tunnel = co_await HttpConnect(*socket, proxy, JoinHostPort(host, port));
  } else {
    tunnel = co_await Socks5Connect(*socket, proxy, host, *portNumber(port));
  }
  if (tunnel) {
    std::error_code ignored;
    socket->close(ignored);
    co_return *tunnel;
  }
  co_return socket;
}

}  // namespace

std::optional<std::string> ProcessGetenv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

asio::awaitable<Result<std::unique_ptr<Stream>>> Dial(const url::Url& target, const DialOptions& options) {
  if (target.scheme != "ws" && target.scheme != "wss") co_return Error("malformed ws or wss URL");
  const bool secure = target.scheme == "wss";
  const std::string host = target.Hostname();
  std::string port = target.Port();
  if (port.empty()) port = secure ? "443" : "80";
  if (!portNumber(port)) co_return Error("dial tcp " + JoinHostPort(host, port) + ": invalid port");

  auto proxy = ProxyFromEnvironment(target, options.getenv);
  if (!proxy) co_return proxy.error();
  // No co_await inside "?:" here: GCC 12 miscompiles it for move-only results (double free).
  Result<Tcp::socket> socket = Error("not connected");
  if (*proxy) {
    socket = co_await connectThroughProxy(**proxy, host, port);
  } else {
    socket = co_await connectTcp(host, port);
  }
  if (!socket) co_return socket.error();

  if (!secure) co_return std::make_unique<Stream>(std::move(*socket));
  co_return co_await TlsClientHandshake(std::move(*socket), host, options.insecureTls);
}

}  // namespace zovi::net
