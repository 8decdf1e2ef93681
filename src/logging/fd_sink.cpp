#include "logging/fd_sink.h"

#include "platform/standard_streams.h"

namespace zovi::logging {

FdSink::FdSink(platform::File::Native fd, std::string name, bool owned)
    : owned_(owned ? platform::File::Adopt(fd, name) : platform::File()), fd_(fd), name_(std::move(name)) {}

FdSink::FdSink(platform::File file, std::string name)
    : owned_(std::move(file)), fd_(owned_.NativeHandle()), name_(std::move(name)) {}

std::optional<std::string> FdSink::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  std::size_t written = 0;
  if (auto ec = platform::WriteAll(fd_, bytes, written)) return platform::PathError("write", name_, ec).message;
  if (written < bytes.size()) return "short write";
  return std::nullopt;
}

std::optional<std::string> FdSink::Sync() {
  std::lock_guard lock(mu_);
  if (auto ec = platform::SyncHandle(fd_)) return platform::PathError("sync", name_, ec).message;
  return std::nullopt;
}

std::shared_ptr<FdSink> StdoutSink() { return std::make_shared<FdSink>(platform::StandardOutput(), "/dev/stdout", false); }

std::shared_ptr<FdSink> StderrSink() { return std::make_shared<FdSink>(platform::StandardError(), "/dev/stderr", false); }

Result<std::shared_ptr<FdSink>> OpenAppendSink(const std::string& path) {
  using platform::OpenFlags;
  auto file = platform::OpenFile(
      path, OpenFlags::Append | OpenFlags::Create | OpenFlags::NoFollow | OpenFlags::NoWait, 0666);
  if (!file) return file.error();
  return std::make_shared<FdSink>(std::move(*file), path);
}

}  // namespace zovi::logging
