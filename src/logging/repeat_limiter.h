// Keeps a flood of identical error records from one source (a relay whose peer repeats the same
// fault) from filling the log: per message, at most 10 records are written in any one second;
// the rest are counted, and the count is reported once, in one record "Suppressed repeated
// records" with the fields `message` and `count`, before the next record of that message is
// written, or when the limiter ends. The first record of each second is always written in full,
// so the first record of each kind never is suppressed.
//
// One limiter per source, used from that source's tasks; safe for use from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "logging/logger.h"

namespace zovi::logging {

class Logger::RepeatLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kRecordsPerSecond = 10;
  static constexpr Clock::duration kWindow = std::chrono::seconds(1);

  // `now` is the clock, the steady clock when empty.
  explicit RepeatLimiter(Logger& logger, std::function<Clock::time_point()> now = {});
  // Reports what is still counted.
  ~RepeatLimiter();
  RepeatLimiter(const RepeatLimiter&) = delete;
  RepeatLimiter& operator=(const RepeatLimiter&) = delete;

  // As Logger::Error, within the limit for `msg`.
  void Error(std::string_view msg, Fields fields = {}, SourceLocation where = SourceLocation::current());

  // Writes the pending "Suppressed repeated records" records now.
  void Flush(SourceLocation where = SourceLocation::current());

 private:
  struct Window {
    Clock::time_point start;
    std::size_t written = 0;
    std::int64_t suppressed = 0;
  };

  void reportSuppressed(std::string_view msg, Window& window, const SourceLocation& where);

  Logger& logger;
  std::function<Clock::time_point()> clock;
  std::mutex mu;
  std::map<std::string, Window, std::less<>> windows;
};

using RepeatLimiter = Logger::RepeatLimiter;

}  // namespace zovi::logging
