// A sink over a file descriptor: standard output, standard error or an opened file.
#pragma once

#include <mutex>
#include <string>

#include "base/result.h"
#include "logging/sink.h"

namespace zovi::logging {

class FdSink : public Sink {
 public:
  // `name` is used in failure texts ("/dev/stdout"); an owned descriptor is closed at the end.
  FdSink(int fd, std::string name, bool owned);
  ~FdSink() override;
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;

  // Writes all of `bytes` before another write may begin, so lines never interleave.
  std::optional<std::string> Write(std::string_view bytes) override;
  // Asks the system to commit the descriptor to its device.
  std::optional<std::string> Sync() override;

  const std::string& Name() const { return name_; }

 private:
  std::mutex mu_;
  int fd_;
  std::string name_;
  bool owned_;
};

std::shared_ptr<FdSink> StdoutSink();
std::shared_ptr<FdSink> StderrSink();

// Opens `path` for appending, creating it with permissions 0666 less the umask; never truncates.
Result<std::shared_ptr<FdSink>> OpenAppendSink(const std::string& path);

}  // namespace zovi::logging
