// Where encoded records and the logger's own failure reports go.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zovi::logging {

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes one whole record or line; returns the failure's text, or nullopt.
  virtual std::optional<std::string> Write(std::string_view bytes) = 0;
  // Commits what was written to storage; returns the failure's text, or nullopt.
  virtual std::optional<std::string> Sync() = 0;
};

}  // namespace zovi::logging
