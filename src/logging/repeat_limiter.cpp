#include "logging/repeat_limiter.h"

namespace zovi::logging {

Logger::RepeatLimiter::RepeatLimiter(Logger& logger, std::function<Clock::time_point()> now)
    : logger(logger), clock(now ? std::move(now) : [] { return Clock::now(); }) {}

Logger::RepeatLimiter::~RepeatLimiter() { Flush(); }

void Logger::RepeatLimiter::Error(std::string_view msg, Fields fields, SourceLocation where) {
  if (!logger.Enabled(Level::Error)) return;
  std::unique_lock lock(mu);
  const Clock::time_point now = clock();
  auto it = windows.find(msg);
  if (it == windows.end()) it = windows.emplace(std::string(msg), Window{now}).first;
  Window& window = it->second;
  if (now - window.start >= kWindow) {
    reportSuppressed(msg, window, where);
    window = Window{now};
  }
  if (window.written >= kRecordsPerSecond) {
    ++window.suppressed;
    return;
  }
  ++window.written;
  // Records are written under the lock, so a count is always reported after the records it follows.
  logger.Log(Level::Error, msg, fields, where);
}

void Logger::RepeatLimiter::Flush(SourceLocation where) {
  std::lock_guard lock(mu);
  for (auto& [msg, window] : windows) reportSuppressed(msg, window, where);
}

// Attributed to the call that brings it out: the next record of the same message, or the end.
void Logger::RepeatLimiter::reportSuppressed(std::string_view msg, Window& window,
                                             const SourceLocation& where) {
  if (window.suppressed == 0) return;
  logger.Log(Level::Error, "Suppressed repeated records",
             {String("message", msg), Int("count", window.suppressed)}, where);
  window.suppressed = 0;
}

}  // namespace zovi::logging
