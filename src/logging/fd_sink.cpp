#include "logging/fd_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "logging/system_error.h"

namespace zovi::logging {

FdSink::FdSink(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {}

FdSink::~FdSink() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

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
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return Error(PathErrorText("open", path, errno), std::error_code(errno, std::system_category()));
  return std::make_shared<FdSink>(fd, path, true);
}

}  // namespace zovi::logging
