#include "net/socks5.h"

#include <array>
#include <string>
#include <vector>

#include "base/async.h"

namespace zovi::net {
namespace {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kNoAuthentication = 0x00;
constexpr uint8_t kUserPassword = 0x02;
constexpr uint8_t kNoAcceptableMethod = 0xff;
constexpr uint8_t kUserPasswordVersion = 1;
constexpr uint8_t kConnect = 1;
constexpr uint8_t kIpv4 = 1, kDomainName = 3, kIpv6 = 4;

std::string replyText(uint8_t reply) {
  switch (reply) {
    case 1:
      return "general SOCKS server failure";
    case 2:
      return "connection not allowed by ruleset";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "command not supported";
    case 8:
      return "address type not supported";
    default:
      return "unknown reply " + std::to_string(reply);
  }
}

Error ioError(std::string_view what, std::error_code ec) {
  return Error("socks5: " + std::string(what) + ": " + ec.message(), ec);
}

asio::awaitable<Status> authenticate(asio::ip::tcp::socket& socket, const url::UserInfo& user) {
  if (user.username.empty() || user.username.size() > 255 || user.password.size() > 255) {
    co_return Error("socks5: invalid username/password");
  }
  std::vector<uint8_t> request{kUserPasswordVersion, static_cast<uint8_t>(user.username.size())};
  request.insert(request.end(), user.username.begin(), user.username.end());
  request.push_back(static_cast<uint8_t>(user.password.size()));
  request.insert(request.end(), user.password.begin(), user.password.end());
  if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(request), kUseTuple); ec) {
    co_return ioError("writing authentication", ec);
  }
  std::array<uint8_t, 2> answer;
  if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(answer), kUseTuple); ec) {
    co_return ioError("reading authentication answer", ec);
  }
  if (answer[0] != kUserPasswordVersion) co_return Error("socks5: invalid username/password version");
  if (answer[1] != 0) co_return Error("socks5: username/password authentication failed");
  co_return std::nullopt;
}

std::vector<uint8_t> connectRequest(std::string_view host, uint16_t port) {
  std::vector<uint8_t> request{kVersion, kConnect, 0};
  std::error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  if (!ec && address.is_v4()) {
    request.push_back(kIpv4);
    auto bytes = address.to_v4().to_bytes();
    request.insert(request.end(), bytes.begin(), bytes.end());
  } else if (!ec) {
    request.push_back(kIpv6);
    auto bytes = address.to_v6().to_bytes();
    request.insert(request.end(), bytes.begin(), bytes.end());
  } else {
    request.push_back(kDomainName);
    request.push_back(static_cast<uint8_t>(host.size()));
    request.insert(request.end(), host.begin(), host.end());
  }
  request.push_back(static_cast<uint8_t>(port >> 8));
  request.push_back(static_cast<uint8_t>(port & 0xff));
  return request;
}

}  // namespace

asio::awaitable<Status> Socks5Connect(asio::ip::tcp::socket& socket, const url::Url& proxy,
                                      std::string_view host, uint16_t port) {
  if (host.size() > 255) co_return Error("socks5: host name too long");

  std::vector<uint8_t> greeting{kVersion, 1, kNoAuthentication};
  if (proxy.user) greeting = {kVersion, 2, kNoAuthentication, kUserPassword};
  if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(greeting), kUseTuple); ec) {
    co_return ioError("writing greeting", ec);
  }
  std::array<uint8_t, 2> choice;
  if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(choice), kUseTuple); ec) {
    co_return ioError("reading method choice", ec);
  }
  if (choice[0] != kVersion)
    co_return Error("socks5: unexpected protocol version " + std::to_string(choice[0]));
  if (choice[1] == kNoAcceptableMethod) co_return Error("socks5: no acceptable authentication methods");
  if (choice[1] == kUserPassword && proxy.user) {
    if (auto failed = co_await authenticate(socket, *proxy.user)) co_return failed;
  } else if (choice[1] != kNoAuthentication) {
    co_return Error("socks5: unsupported authentication method " + std::to_string(choice[1]));
  }

  auto request = connectRequest(host, port);
  if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(request), kUseTuple); ec) {
    co_return ioError("writing connect request", ec);
  }
  std::array<uint8_t, 4> reply;
  if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(reply), kUseTuple); ec) {
    co_return ioError("reading connect reply", ec);
  }
  if (reply[0] != kVersion)
    co_return Error("socks5: unexpected protocol version " + std::to_string(reply[0]));
  if (reply[1] != 0) co_return Error("socks5: " + replyText(reply[1]));

  // Skip the bound address and port that close the reply.
  size_t rest = 0;
  if (reply[3] == kIpv4) {
    rest = 4 + 2;
  } else if (reply[3] == kIpv6) {
    rest = 16 + 2;
  } else if (reply[3] == kDomainName) {
    uint8_t length = 0;
    if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(&length, 1), kUseTuple); ec) {
      co_return ioError("reading connect reply", ec);
    }
    rest = length + 2;
  } else {
    co_return Error("socks5: unknown address type " + std::to_string(reply[3]));
  }
  std::array<uint8_t, 257> bound;
  if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(bound.data(), rest), kUseTuple); ec) {
    co_return ioError("reading connect reply", ec);
  }
  co_return std::nullopt;
}

}  // namespace zovi::net
