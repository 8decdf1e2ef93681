// A moving deadline for one direction of one connection, kept by one long-lived watchdog timer.
//
// The timer is armed only when an operation has to wait, and it stays armed when that
// operation completes: the next wait re-arms it only if the deadline has come closer. When it
// fires, it cancels the operation that is waiting then, if the deadline has passed; otherwise it
// re-arms itself for the current deadline. Cancellation is per operation, so a read that has
// already taken bytes returns them: nothing is lost to a deadline.
//
//   deadline.Set(Deadline::Clock::now() + 10s);
//   auto slot = deadline.Begin();
//   auto [ec, n] = co_await stream.ReadSome(buffer, slot);
//   ec = deadline.End(ec);  // std::errc::timed_out when the deadline cut the wait short
#pragma once

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <system_error>

namespace zovi::net {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::time_point kNone = Clock::time_point::max();

  explicit Deadline(const asio::any_io_executor& executor);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Moves the deadline (kNone: none). A move closer while an operation waits is followed at once;
  // a move further away when the timer fires.
  void Set(Clock::time_point at);
  Clock::time_point At() const;
  bool Passed() const { return Clock::now() >= At(); }

  // Brackets one operation that may wait: Begin gives the slot to bind it to; End takes the
  // operation's result and returns it, with the deadline's cancellation as std::errc::timed_out.
  // One operation at a time.
  asio::cancellation_slot Begin();
  std::error_code End(std::error_code ec);

 private:
  // Shared with the timer's pending wake-up, which may come after the owner is gone.
  struct State;
  static void arm(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state;
};

}  // namespace zovi::net
