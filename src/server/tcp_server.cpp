#include "server/tcp_server.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "base/async.h"
#include "logging/field.h"

namespace zovi {
namespace {

using Tcp = asio::ip::tcp;

// Pause after a failed accept: starts small and doubles while the failure persists, so a
// lasting failure (no file descriptors left) neither spins a processor nor floods the log.
constexpr auto kFirstAcceptPause = std::chrono::milliseconds(5);
constexpr auto kLongestAcceptPause = std::chrono::seconds(1);

// "host:port", an address holding ':' in brackets (bracketed again if it already has them).
std::string tcpAddrString(const std::string& ipAddress, std::uint16_t port) {
  std::string portText = std::to_string(port);
  if (ipAddress.find(':') != std::string::npos) return "[" + ipAddress + "]:" + portText;
  return ipAddress + ":" + portText;
}

// The host without IPv6 brackets, an IPv4-mapped address as IPv4.
std::string hostText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

struct ResolvedAddr {
  Tcp::endpoint endpoint;
  bool emptyHost = false;  // listen on every local address; written as ":port"
};

// Splits "host:port" or "[host]:port". Nothing is trimmed; nested brackets are refused.
bool splitHostPort(std::string_view text, std::string& host, std::uint16_t& port) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view hostPart = text.substr(0, colon);
  std::string_view portPart = text.substr(colon + 1);
  if (!hostPart.empty() && hostPart.front() == '[') {
    auto close = hostPart.find(']');
    if (close != hostPart.size() - 1) return false;
    hostPart = hostPart.substr(1, close - 1);
  }
  if (hostPart.find_first_of("[]") != std::string_view::npos) return false;
  if (portPart.empty()) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(portPart.data(), portPart.data() + portPart.size(), value);
  if (ec != std::errc() || end != portPart.data() + portPart.size() || value > 65535) return false;
  host = std::string(hostPart);
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Resolves the listen address text; a host name is looked up, preferring an IPv4 address.
std::optional<ResolvedAddr> resolveTcpAddr(const asio::any_io_executor& executor, std::string_view text) {
  std::string host;
  std::uint16_t port = 0;
  if (!splitHostPort(text, host, port)) return std::nullopt;
  if (host.empty()) return ResolvedAddr{Tcp::endpoint(asio::ip::address_v6::any(), port), true};

  std::error_code ec;
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) return ResolvedAddr{Tcp::endpoint(literal, port), false};

  Tcp::resolver resolver(executor);
  auto results = resolver.resolve(host, std::to_string(port), Tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) return std::nullopt;
  auto chosen = std::find_if(results.begin(), results.end(),
                             [](const auto& entry) { return entry.endpoint().address().is_v4(); });
  if (chosen == results.end()) chosen = results.begin();
  return ResolvedAddr{chosen->endpoint(), false};
}

std::string resolvedText(const ResolvedAddr& addr) {
  std::string port = std::to_string(addr.endpoint.port());
  if (addr.emptyHost) return ":" + port;
  std::string host = addr.endpoint.address().to_string();
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

// Opens, binds and listens. An unspecified address gets one dual-stack IPv6 socket where the
// system has IPv6, an IPv4 socket otherwise.
std::error_code listenOn(Tcp::acceptor& acceptor, Tcp::endpoint endpoint) {
  std::error_code ec;
  bool wildcard = endpoint.address().is_unspecified();
  if (wildcard) {
    Tcp::endpoint dual(asio::ip::address_v6::any(), endpoint.port());
    acceptor.open(dual.protocol(), ec);
    if (!ec) {
      acceptor.set_option(asio::ip::v6_only(false), ec);
      if (!ec) endpoint = dual;
    }
    if (ec) {
      acceptor.close();
      ec.clear();
      endpoint = Tcp::endpoint(asio::ip::address_v4::any(), endpoint.port());
    }
  }
  if (!acceptor.is_open()) acceptor.open(endpoint.protocol(), ec);
  if (ec) return ec;
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

}  // namespace

struct TcpServer::State {
  State(asio::any_io_executor executor, std::string ipAddress, std::uint16_t port,
        net::ConnectionListenerFunc func, logging::Logger& logger)
      : executor(executor),
        ipAddress(std::move(ipAddress)),
        port(port),
        connectionListenerFunc(std::move(func)),
        logger(logger),
        tcpListener(executor),
        pause(executor) {}

  asio::any_io_executor executor;
  std::string ipAddress;
  std::uint16_t port;
  net::ConnectionListenerFunc connectionListenerFunc;
  logging::Logger& logger;
  Tcp::acceptor tcpListener;
  std::atomic<bool> closed{false};
  asio::steady_timer pause;  // between failed accepts; cancelled by Close
};

asio::awaitable<void> TcpServer::handleConnection(std::shared_ptr<State> state,
                                                  std::shared_ptr<net::TcpSocket> conn) {
  std::error_code ec;
  Tcp::endpoint remote = conn->remote_endpoint(ec);  // kept: the handler usually closes the connection
  Status err;
  try {
    err = co_await state->connectionListenerFunc(std::move(conn));
  } catch (const std::exception& e) {
    err = Error(e.what());
  }
  if (err) {
    std::string host = hostText(remote.address());
    state->logger.Error("Error handling TCP connection", {logging::Err("error", err->message),
                                                          logging::Addr("remoteAddr", host, remote.port())});
  }
}

// The accept loop. Ends silently once Close has set `closed`.
asio::awaitable<void> TcpServer::accept(std::shared_ptr<State> state) {
  std::chrono::steady_clock::duration pause{};
  for (;;) {
    auto [ec, socket] = co_await state->tcpListener.async_accept(kUseTuple);
    if (state->closed.load()) co_return;
    if (ec) {
      std::error_code ignored;
      Tcp::endpoint local = state->tcpListener.local_endpoint(ignored);
      std::string host = hostText(local.address());
      state->logger.Error(
          "Error accepting TCP connections",
          {logging::Err("error", ec.message()), logging::Addr("listenerAddr", host, local.port())});
      pause = pause == pause.zero()
                  ? std::chrono::steady_clock::duration(kFirstAcceptPause)
                  : std::min<std::chrono::steady_clock::duration>(pause * 2, kLongestAcceptPause);
      state->pause.expires_after(pause);
      (void)co_await state->pause.async_wait(kUseTuple);
      if (state->closed.load()) co_return;
      continue;
    }
    pause = pause.zero();
    (void)net::SetConnectionOptions(socket);
    auto conn = std::make_shared<net::TcpSocket>(std::move(socket));
    asio::co_spawn(state->executor, handleConnection(state, std::move(conn)), asio::detached);
  }
}

TcpServer::TcpServer(asio::any_io_executor executor, std::string ipAddress, std::uint16_t port,
                     net::ConnectionListenerFunc connectionListenerFunc, logging::Logger& logger)
    : state(std::make_shared<State>(std::move(executor), std::move(ipAddress), port,
                                    std::move(connectionListenerFunc), logger)) {}

TcpServer::~TcpServer() {
  // The loop holds the state; closing the socket lets it end on its own.
  std::error_code ignored;
  state->closed.store(true);
  state->tcpListener.close(ignored);
  state->pause.cancel();
}

Status TcpServer::Run() {
  state->closed.store(false);
  std::string addrText = tcpAddrString(state->ipAddress, state->port);
  auto resolved = resolveTcpAddr(state->executor, addrText);
  if (!resolved) return Error("error resolving TCP address: " + addrText);

  if (auto ec = listenOn(state->tcpListener, resolved->endpoint)) {
    return Error(
        "error starting TCP server listener in address '" + resolvedText(*resolved) + "': " + ec.message(),
        ec);
  }

  Tcp::endpoint local = LocalEndpoint();
  std::string host = hostText(local.address());
  state->logger.Info("Started TCP server listener", {logging::Addr("addr", host, local.port())});
  asio::co_spawn(state->executor, accept(state), asio::detached);
  return std::nullopt;
}

void TcpServer::Close() {
  state->closed.store(true);
  std::error_code ignored;
  state->tcpListener.close(ignored);
  state->pause.cancel();
}

asio::ip::tcp::endpoint TcpServer::LocalEndpoint() const {
  std::error_code ignored;
  return state->tcpListener.local_endpoint(ignored);
}

std::unique_ptr<TcpServer> NewTcpServer(asio::any_io_executor executor, std::string ipAddress,
                                        std::uint16_t port,
                                        net::ConnectionListenerFunc connectionListenerFunc,
                                        logging::Logger& logger) {
  return std::make_unique<TcpServer>(std::move(executor), std::move(ipAddress), port,
                                     std::move(connectionListenerFunc), logger);
}

}  // namespace zovi
