// The system's requests to end the program: interrupt and terminate signals, and on Windows
// Ctrl+C, Ctrl+Break and the closing of the console window.
#pragma once

#include <asio.hpp>

#include <memory>
#include <system_error>
#include <tuple>

namespace zovi::platform {

// From construction on, requests to end the program no longer end it: each one is queued here,
// as the number of the matching POSIX signal (2 for an interrupt or Ctrl+C, 15 for a termination,
// Ctrl+Break or a closing console window, 1 for a hang-up). The queue holds one request; one
// that finds it full is dropped.
class StopRequests {
 public:
  explicit StopRequests(const asio::any_io_executor& executor);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // The next request; an error when waiting was cancelled.
  asio::awaitable<std::tuple<std::error_code, int>> Next();

  struct State;  // defined by each side

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zovi::platform
