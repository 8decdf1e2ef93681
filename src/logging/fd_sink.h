// A sink over a file descriptor: standard output, standard error or an opened file.
#pragma once

#include <mutex>
#include <string>

#include "base/result.h"
#include "logging/sink.h"
#include "platform/file.h"

namespace zovi::logging {

class FdSink : public Sink {
 public:
  // `name` is used in failure texts ("/dev/stdout"); an owned descriptor is closed at the end.
  FdSink(platform::File::Native fd, std::string name, bool owned);
  // Writes to an opened file, which it owns; `name` is used in failure texts.
  FdSink(platform::File file, std::string name);
  ~FdSink() override = default;
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;

  // Writes all of `bytes` before another write may begin, so lines never interleave.
  std::optional<std::string> Write(std::string_view bytes) override;
  // Asks the system to commit the descriptor to its device.
  std::optional<std::string> Sync() override;

  const std::string& Name() const { return name; }

 private:
  std::mutex mu;
  platform::File ownedFile;  // closed at the end, when the sink owns its descriptor
  platform::File::Native fd;
  std::string name;
};

std::shared_ptr<FdSink> StdoutSink();
std::shared_ptr<FdSink> StderrSink();

// Opens `path` for appending, creating it with permissions 0666 less the umask; never truncates
// and never follows a symbolic link: a link in its place fails as any other open does. Opening
// never waits, so a pipe without a reader in its place fails too.
Result<std::shared_ptr<FdSink>> OpenAppendSink(const std::string& path);

}  // namespace zovi::logging
