#include "logging/fd_sink.h"

#include <unistd.h>

#include <cerrno>

#include "logging/system_error.h"

namespace zovi::logging {

FdSink::FdSink(int fd, std::string name, bool owned)
    : owned_(owned ? platform::File::Adopt(fd, name) : platform::File()), fd_(fd), name_(std::move(name)) {}

FdSink::FdSink(platform::File file, std::string name)
    : owned_(std::move(file)), fd_(static_cast<int>(owned_.NativeHandle())), name_(std::move(name)) {}

std::optional<std::string> FdSink::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathErrorText("write", name_, errno);
    }
    if (n == 0) return "short write";
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<std::string> FdSink::Sync() {
  std::lock_guard lock(mu_);
  if (::fsync(fd_) != 0) return PathErrorText("sync", name_, errno);
  return std::nullopt;
}

std::shared_ptr<FdSink> StdoutSink() { return std::make_shared<FdSink>(STDOUT_FILENO, "/dev/stdout", false); }

std::shared_ptr<FdSink> StderrSink() { return std::make_shared<FdSink>(STDERR_FILENO, "/dev/stderr", false); }

Result<std::shared_ptr<FdSink>> OpenAppendSink(const std::string& path) {
  using platform::OpenFlags;
  auto file = platform::OpenFile(
      path, OpenFlags::Append | OpenFlags::Create | OpenFlags::NoFollow | OpenFlags::NoWait, 0666);
  if (!file) return file.error();
  return std::make_shared<FdSink>(std::move(*file), path);
}

}  // namespace zovi::logging
