#include "websocket/dialer.h"

#include "base/async.h"
#include "websocket/handshake.h"

namespace zovi::websocket {
namespace {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<Result<std::shared_ptr<Conn>>> open(const Dialer& dialer, const url::Url& target) {
  auto stream = co_await net::Dial(target, dialer.net);
  if (!stream) co_return stream.error();
  co_return co_await Upgrade(std::move(*stream), target.host, target.RequestUri(), dialer);
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<Conn>>> Dial(const Dialer& dialer, std::string_view text) {
  auto parsed = url::Parse(text);
  if (!parsed) co_return parsed.error();
  const url::Url& target = *parsed;
  if ((target.scheme != "ws" && target.scheme != "wss") || target.user) {
    co_return Error("malformed ws or wss URL");
  }
  // One limit over look-up, connection, proxy, TLS and upgrade; the loser is cancelled, and
  // a stream opened by then is closed with it.
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, dialer.handshakeTimeout);
  auto result = co_await (open(dialer, target) || timer.async_wait(kUseTuple));
  if (result.index() == 1) co_return Error("dial timeout", std::make_error_code(std::errc::timed_out));
  co_return std::move(std::get<0>(result));
}

}  // namespace zovi::websocket
