#include "logging/fd_sink.h"

#include <unistd.h>

#include <cerrno>

#include "logging/system_error.h"

namespace zovi::logging {

FdSink::FdSink(int fd, std::string name, bool owned)
    : ownedFile(owned ? platform::File::Adopt(fd, name) : platform::File()), fd(fd), name(std::move(name)) {}

FdSink::FdSink(platform::File file, std::string name)
    : ownedFile(std::move(file)), fd(static_cast<int>(ownedFile.NativeHandle())), name(std::move(name)) {}

std::optional<std::string> FdSink::Write(std::string_view bytes) {
  std::lock_guard lock(mu);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathErrorText("write", name, errno);
    }
    if (n == 0) return "short write";
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<std::string> FdSink::Sync() {
  std::lock_guard lock(mu);
  if (::fsync(fd) != 0) return PathErrorText("sync", name, errno);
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
