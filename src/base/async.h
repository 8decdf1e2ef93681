// Small shared pieces for coroutines on asio.
#pragma once

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/channel.hpp>

namespace zovi {

// Completion token for co_await that returns (error_code, results...) instead of throwing.
inline constexpr auto kUseTuple = asio::experimental::as_tuple(asio::use_awaitable);

// A one-slot notification: room for exactly one value; one put never blocks.
template <typename T>
using Notification = asio::experimental::channel<void(std::error_code, T)>;

}  // namespace zovi
