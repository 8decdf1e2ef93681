// The structured logger: JSON records, one per line, filtered by a level threshold.
// Safe for use from any thread. A record below the threshold costs one atomic load and
// one comparison: nothing of the message or the fields is looked at.
#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "logging/field.h"
#include "logging/level.h"
#include "logging/sink.h"

namespace zovi::logging {

class Logger {
 public:
  using Fields = std::initializer_list<Field>;

  // `output` receives each record in one write; `errorOutput` the logger's own failure reports.
  Logger(Level threshold, std::shared_ptr<Sink> output, std::shared_ptr<Sink> errorOutput);

  bool Enabled(Level level) const {
    return static_cast<int>(level) >= level_.load(std::memory_order_relaxed);
  }

  void Debug(std::string_view msg, Fields fields = {},
             std::source_location where = std::source_location::current()) {
    if (Enabled(Level::Debug)) write(Level::Debug, msg, fields, where);
  }
  void Info(std::string_view msg, Fields fields = {},
            std::source_location where = std::source_location::current()) {
    if (Enabled(Level::Info)) write(Level::Info, msg, fields, where);
  }
  void Error(std::string_view msg, Fields fields = {},
             std::source_location where = std::source_location::current()) {
    if (Enabled(Level::Error)) write(Level::Error, msg, fields, where);
  }
  void Log(Level level, std::string_view msg, Fields fields = {},
           std::source_location where = std::source_location::current()) {
    if (Enabled(level)) write(level, msg, fields, where);
  }

  // Commits the record output to storage; returns the failure's text, or nullopt.
  std::optional<std::string> Sync();

  Level Threshold() const { return static_cast<Level>(level_.load(std::memory_order_relaxed)); }

 private:
  void write(Level level, std::string_view msg, Fields fields, const std::source_location& where);

  std::atomic<int> level_;
  std::shared_ptr<Sink> output_;
  std::shared_ptr<Sink> errorOutput_;
};

}  // namespace zovi::logging
