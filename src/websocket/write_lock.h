// An asynchronous lock for one io_context: waiters queue in order, each until its own
// deadline. Ownership passes from Release straight to the first waiter, so a waiter whose
// deadline fires at the same moment still sees correctly whether it got the lock.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <vector>

namespace zovi::websocket {

class WriteLock {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WriteLock(asio::any_io_executor ex) : executor(std::move(ex)) {}

  // True when the lock was taken before `deadline` (time_point::max(): no limit); false when
  // the deadline passed or the wait was cancelled.
  asio::awaitable<bool> Acquire(Clock::time_point deadline);
  void Release();
  // Someone waits for the lock.
  bool HasWaiters() const { return !waiters.empty(); }

  // Releases on destruction.
  class Guard {
   public:
    explicit Guard(WriteLock& held) : lock(&held) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { lock->Release(); }

   private:
    WriteLock* lock;
  };

 private:
  struct Waiter {
    asio::steady_timer timer;
    bool granted = false;
  };

  asio::any_io_executor executor;
  bool locked = false;
  std::vector<Waiter*> waiters;  // in order of arrival; allocates only once someone waits
};

}  // namespace zovi::websocket
