// A debug-level logger that keeps its records in memory, and ways to pick records out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "logging/memory_sink.h"

namespace zovi::testing {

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
