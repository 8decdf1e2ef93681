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

  explicit WriteLock(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // True when the lock was taken before `deadline` (time_point::max(): no limit); false when
  // the deadline passed or the wait was cancelled.
  asio::awaitable<bool> Acquire(Clock::time_point deadline);
  void Release();
  // Someone waits for the lock.
  bool HasWaiters() const { return !waiters_.empty(); }

  // Releases on destruction.
  class Guard {
   public:
    explicit Guard(WriteLock& lock) : lock_(&lock) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { lock_->Release(); }

   private:
    WriteLock* lock_;
  };

 private:
  struct Waiter {
    asio::steady_timer timer;
    bool granted = false;
  };

  asio::any_io_executor executor_;
  bool locked_ = false;
  std::vector<Waiter*> waiters_;  // in order of arrival; allocates only once someone waits
};

}  // namespace zovi::websocket
