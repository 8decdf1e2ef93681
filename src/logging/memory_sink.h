// A sink that keeps everything written to it in memory; for tests and benchmarks.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "logging/sink.h"

namespace zovi::logging {

class MemorySink : public Sink {
 public:
  std::optional<std::string> Write(std::string_view bytes) override {
    std::lock_guard lock(mu);
    data.append(bytes);
    return std::nullopt;
  }
  std::optional<std::string> Sync() override { return std::nullopt; }

  std::string Contents() const {
    std::lock_guard lock(mu);
    return data;
  }
  // The written lines, without their line feeds.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Contents());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void Clear() {
    std::lock_guard lock(mu);
    data.clear();
  }

 private:
  mutable std::mutex mu;
  std::string data;
};

}  // namespace zovi::logging
