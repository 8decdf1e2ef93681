// The structured logger: JSON records, one per line, filtered by a level threshold.
// Safe for use from any thread. A record below the threshold costs one atomic load and
// one comparison: nothing of the message or the fields is looked at.
#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "logging/field.h"
#include "logging/level.h"
#include "logging/sink.h"

namespace zovi::logging {

// Where a logging call stands in the source. Filled in at the call site by the defaulted
// argument of each logging call (the compilers' builtins work with GCC and Clang alike).
struct SourceLocation {
  const char* file = "";
  unsigned line = 0;

  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    return {file, line};
  }
  constexpr const char* file_name() const { return file; }
  constexpr unsigned line_number() const { return line; }
};

class Logger {
 public:
  using Fields = std::initializer_list<Field>;
  // Declared here so that its frames count as the logger's own in the stack text
  // (logging/repeat_limiter.h).
  class RepeatLimiter;

  // `output` receives each record in one write; `errorOutput` the logger's own failure reports.
  Logger(Level threshold, std::shared_ptr<Sink> output, std::shared_ptr<Sink> errorOutput);

  bool Enabled(Level level) const {
    return static_cast<int>(level) >= threshold.load(std::memory_order_relaxed);
  }

  void Debug(std::string_view msg, Fields fields = {}, SourceLocation where = SourceLocation::current()) {
    if (Enabled(Level::Debug)) write(Level::Debug, msg, fields, where);
  }
  void Info(std::string_view msg, Fields fields = {}, SourceLocation where = SourceLocation::current()) {
    if (Enabled(Level::Info)) write(Level::Info, msg, fields, where);
  }
  void Error(std::string_view msg, Fields fields = {}, SourceLocation where = SourceLocation::current()) {
    if (Enabled(Level::Error)) write(Level::Error, msg, fields, where);
  }
  void Log(Level level, std::string_view msg, Fields fields = {},
           SourceLocation where = SourceLocation::current()) {
    if (Enabled(level)) write(level, msg, fields, where);
  }

  // Commits the record output to storage; returns the failure's text, or nullopt.
  std::optional<std::string> Sync();

  Level Threshold() const { return static_cast<Level>(threshold.load(std::memory_order_relaxed)); }

 private:
  void write(Level level, std::string_view msg, Fields fields, const SourceLocation& where);

  std::atomic<int> threshold;
  std::shared_ptr<Sink> output;
  std::shared_ptr<Sink> errorOutput;
};

}  // namespace zovi::logging
