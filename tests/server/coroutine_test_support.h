// Helpers for tests that drive coroutines on one io_context: run a scenario to its end
// (bounded in time), and read the records a MemorySink captured.
#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/async.h"
#include "logging/logger.h"
#include "logging/memory_sink.h"

namespace zovi::testing {

// Runs `scenario` on `context` until it returns; fails the test when it throws or when it has
// not finished within `limit`.
inline void RunScenario(asio::io_context& context, asio::awaitable<void> scenario,
                        std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
  if (context.stopped()) context.restart();
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(context, std::move(scenario), [&](std::exception_ptr e) {
    done = true;
    failure = e;
  });
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < until) {
    if (context.run_one_until(until) == 0 && context.stopped()) context.restart();
  }
  ASSERT_TRUE(done) << "scenario did not finish in time";
  if (failure) std::rethrow_exception(failure);
}

// Waits on the context's clock without blocking the other coroutines.
inline asio::awaitable<void> Sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  (void)co_await timer.async_wait(kUseTuple);
}

// A debug-level logger that keeps its records in memory.
struct CapturedLog {
  std::shared_ptr<logging::MemorySink> sink = std::make_shared<logging::MemorySink>();
  logging::Logger logger{logging::Level::Debug, sink, sink};

  // Records whose message is exactly `msg`.
  std::vector<std::string> With(const std::string& msg) const {
    std::vector<std::string> found;
    std::string needle = "\"msg\":\"" + msg + "\"";
    for (auto& line : sink->Lines()) {
      if (line.find(needle + ",") != std::string::npos || line.find(needle + "}") != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  }
  std::size_t Count(const std::string& msg) const { return With(msg).size(); }
  // The part of a record after "msg": its fields in order (and the stack trace, if any).
  static std::string FieldsOf(const std::string& record) {
    auto at = record.find("\"msg\":\"");
    at = record.find("\",", at + 7);
    if (at == std::string::npos) return {};
    std::string rest = record.substr(at + 2);
    auto trace = rest.find(",\"stacktrace\"");
    if (trace != std::string::npos) rest = rest.substr(0, trace) + "}";
    return rest;
  }
};

}  // namespace zovi::testing
