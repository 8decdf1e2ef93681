#include "net/http_connect.h"

#include <string>

#include "base/async.h"
#include "base/text.h"

namespace zovi::net {
namespace {

// An answer header longer than this is not a proxy talking.
constexpr size_t kMaxAnswerHeader = 16 * 1024;

// The reason phrase of a status line ("HTTP/1.1 403 Forbidden"), or an error when the line is
// not a status line. An answer of 200 gives nullopt.
Result<std::optional<std::string>> checkStatusLine(std::string_view line) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos)
    return Error("proxy: malformed HTTP response " + Quote(line, Quoting::Double));
  std::string_view version = line.substr(0, space);
  std::string_view status = line.substr(space + 1);
  status.remove_prefix(std::min(status.find_first_not_of(' '), status.size()));
  std::string_view code = status.substr(0, status.find(' '));
  if (code.size() != 3 || code.find_first_not_of("0123456789") != std::string_view::npos) {
    return Error("proxy: malformed HTTP status code " + Quote(code, Quoting::Double));
  }
  if (!version.starts_with("HTTP/"))
    return Error("proxy: malformed HTTP version " + Quote(version, Quoting::Double));
  if (code == "200") return std::optional<std::string>();
  size_t reason = status.find(' ');
  return std::optional<std::string>(
      reason == std::string_view::npos ? "" : std::string(status.substr(reason + 1)));
}

}  // namespace

asio::awaitable<Status> HttpConnect(asio::ip::tcp::socket& socket, const url::Url& proxy,
                                    std::string_view hostPort) {
  std::string request =
      "CONNECT " + std::string(hostPort) + " HTTP/1.1\r\nHost: " + std::string(hostPort) + "\r\n";
  if (proxy.user && proxy.user->hasPassword) {
    request +=
        "Proxy-Authorization: Basic " + Base64(proxy.user->username + ":" + proxy.user->password) + "\r\n";
  }
  request += "\r\n";
  if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(request), kUseTuple); ec) {
    co_return Error("proxy: writing CONNECT request: " + ec.message(), ec);
  }

  // The answer's header is read a byte at a time: every byte after it belongs to the tunnel.
  std::string header;
  size_t lineStart = 0;
  bool statusSeen = false;
  while (true) {
    if (header.size() >= kMaxAnswerHeader) co_return Error("proxy: CONNECT answer header too long");
    char c;
    if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(&c, 1), kUseTuple); ec) {
      co_return Error("proxy: reading CONNECT answer: " + ec.message(), ec);
    }
    header += c;
    if (c != '\n') continue;
    std::string_view line = std::string_view(header).substr(lineStart, header.size() - 1 - lineStart);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lineStart = header.size();
    if (!statusSeen) {
      auto reason = checkStatusLine(line);
      if (!reason) co_return reason.error();
      if (*reason) co_return Error(**reason);
      statusSeen = true;
    } else if (line.empty()) {
      co_return std::nullopt;
    }
  }
}

}  // namespace zovi::net
