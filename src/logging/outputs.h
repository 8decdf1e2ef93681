// The logger's two composite outputs: the error output, which copies each failure report to
// every entry, and the two-way record output (standard output, then the log file).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "logging/sink.h"

namespace zovi::logging {

// Writes each line to every entry in order, even when an earlier one fails, under one lock;
// Sync commits each entry in turn under the same lock. Gives the first failure, if any.
class ErrorOutput : public Sink {
 public:
  explicit ErrorOutput(std::vector<std::shared_ptr<Sink>> entries) : entries(std::move(entries)) {}

  std::optional<std::string> Write(std::string_view bytes) override;
  std::optional<std::string> Sync() override;

 private:
  std::mutex mu;
  std::vector<std::shared_ptr<Sink>> entries;
};

// Hands each record to the first output, then to the second. A record that the first output
// fails to take still goes to the second, so a program without a working standard output keeps
// its log file; the failure of each output that failed is given back, joined with "; ".
// Sync does nothing: neither output holds records back.
class TwoWaySink : public Sink {
 public:
  TwoWaySink(std::shared_ptr<Sink> first, std::shared_ptr<Sink> second)
      : first(std::move(first)), second(std::move(second)) {}

  std::optional<std::string> Write(std::string_view bytes) override;
  std::optional<std::string> Sync() override { return std::nullopt; }

 private:
  std::shared_ptr<Sink> first;
  std::shared_ptr<Sink> second;
};

}  // namespace zovi::logging
