#include "websocket/write_lock.h"

#include <algorithm>

#include "base/async.h"

namespace zovi::websocket {

asio::awaitable<bool> WriteLock::Acquire(Clock::time_point deadline) {
  if (!locked_) {
    locked_ = true;
    co_return true;
  }
  if (Clock::now() >= deadline) co_return false;
  Waiter waiter{asio::steady_timer(executor_, deadline)};
  waiters_.push_back(&waiter);
  // Leaves the queue however this frame ends, even when it is destroyed while waiting.
  struct Dequeue {
    WriteLock* lock;
    Waiter* waiter;
    ~Dequeue() {
      auto& q = lock->waiters_;
      q.erase(std::remove(q.begin(), q.end(), waiter), q.end());
    }
  } dequeue{this, &waiter};
  co_await waiter.timer.async_wait(kUseTuple);
  co_return waiter.granted;
}

void WriteLock::Release() {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  Waiter* next = waiters_.front();
  waiters_.erase(waiters_.begin());
  next->granted = true;
  next->timer.cancel();
}

}  // namespace zovi::websocket
