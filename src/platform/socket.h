// Options and writes on TCP sockets that the portable socket interface does not cover.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <system_error>

namespace zovi::platform {

// Keep-alive probes after `idle` without traffic and then every `idle`.
std::error_code SetKeepAlive(asio::ip::tcp::socket& socket, std::chrono::seconds idle);

// A write to a closed pipe or socket fails as a value instead of ending the process.
void IgnoreBrokenPipes();

}  // namespace zovi::platform
