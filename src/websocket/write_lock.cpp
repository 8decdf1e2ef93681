#include "websocket/write_lock.h"

#include <algorithm>

#include "base/async.h"

namespace zovi::websocket {

asio::awaitable<bool> WriteLock::Acquire(Clock::time_point deadline) {
  if (!locked) {
    locked = true;
    co_return true;
  }
  if (Clock::now() >= deadline) co_return false;
  Waiter waiter{asio::steady_timer(executor, deadline)};
  waiters.push_back(&waiter);
  // Leaves the queue however this frame ends, even when it is destroyed while waiting.
  struct Dequeue {
    WriteLock* lock;
    Waiter* waiter;
    ~Dequeue() {
      auto& q = lock->waiters;
      q.erase(std::remove(q.begin(), q.end(), waiter), q.end());
    }
  } dequeue{this, &waiter};
  co_await waiter.timer.async_wait(kUseTuple);
  co_return waiter.granted;
}

void WriteLock::Release() {
  if (waiters.empty()) {
    locked = false;
    return;
  }
  Waiter* next = waiters.front();
  waiters.erase(waiters.begin());
  next->granted = true;
  next->timer.cancel();
}

}  // namespace zovi::websocket
