// Running test coroutines on one io_context: a scenario to its end (bounded in time), peers
// spawned beside it, and timers that do not block the other coroutines.
#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "base/async.h"

namespace zovi::testing {

using namespace std::chrono_literals;

// Long enough for a loaded two-core machine running the sanitized build; a scenario that
// works ends far sooner, so the limit only bounds a broken one.
inline constexpr std::chrono::steady_clock::duration kScenarioLimit = 30s;

// Fails the test and leaves the coroutine.
#define CO_ASSERT_TRUE(cond)                     \
  if (!(cond)) {                                 \
    ADD_FAILURE() << "assertion failed: " #cond; \
    co_return;                                   \
  }

namespace detail {

// Runs `io` until `done` is true or `limit` has passed; rethrows what a finished task threw.
inline bool runWhile(asio::io_context& io, const bool& done, std::chrono::steady_clock::duration limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < until) {
    io.restart();
    io.run_one_until(until);
  }
  return done;
}

}  // namespace detail

// Runs `task` on `io` until it ends (bounded by `limit`) and gives its result; nullopt when
// the limit passed first. Other coroutines still pending on `io` stay pending.
template <typename T>
std::optional<T> RunUntilDone(asio::io_context& io, asio::awaitable<T> task,
                              std::chrono::steady_clock::duration limit = kScenarioLimit) {
  std::optional<T> result;
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    done = true;
    failure = e;
    if (!e) result = std::move(value);
  });
  detail::runWhile(io, done, limit);
  if (failure) std::rethrow_exception(failure);
  return result;
}

// Runs `scenario` on `io` until it returns; fails the test when it has not finished within
// `limit`, and rethrows what it threw.
inline void RunScenario(asio::io_context& io, asio::awaitable<void> scenario,
                        std::chrono::steady_clock::duration limit = kScenarioLimit) {
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(scenario), [&](std::exception_ptr e) {
    done = true;
    failure = e;
  });
  detail::runWhile(io, done, limit);
  ASSERT_TRUE(done) << "scenario did not finish in time";
  if (failure) std::rethrow_exception(failure);
}

// Runs the coroutine `body()` on a fresh io_context, as RunScenario does.
template <typename Body>
void RunAsync(Body body, std::chrono::steady_clock::duration limit = kScenarioLimit) {
  asio::io_context io;
  RunScenario(io, body(), limit);
}

// Starts a peer on `io`; `done` becomes true when it has finished. What it throws is
// rethrown from the run that finishes it.
inline void Spawn(asio::io_context& io, asio::awaitable<void> peer, bool& done) {
  asio::co_spawn(io, std::move(peer), [&done](std::exception_ptr failure) {
    done = true;
    if (failure) std::rethrow_exception(failure);
  });
}

// Starts `op` on a coroutine of its own; `result` is set when it finishes.
template <typename T>
void Start(const asio::any_io_executor& ex, asio::awaitable<T> op, std::optional<T>& result) {
  auto run = [](asio::awaitable<T> op, std::optional<T>& result) -> asio::awaitable<void> {
    result.emplace(co_await std::move(op));
  };
  asio::co_spawn(ex, run(std::move(op), result), asio::detached);
}

// Runs `io` until `done` is true; false when `limit` passed first.
inline bool RunUntil(asio::io_context& io, const bool& done,
                     std::chrono::steady_clock::duration limit = kScenarioLimit) {
  return detail::runWhile(io, done, limit);
}

// Waits on the context's clock without blocking the other coroutines.
inline asio::awaitable<void> Sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  (void)co_await timer.async_wait(kUseTuple);
}

// Runs `op`; nullopt when it has not finished within `limit` (it is then cancelled).
template <typename T>
asio::awaitable<std::optional<T>> Within(asio::awaitable<T> op, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto result = co_await (std::move(op) || Sleep(limit));
  if (result.index() == 0) co_return std::get<0>(std::move(result));
  co_return std::nullopt;
}

}  // namespace zovi::testing
