#include "logfile/rotating_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logging/system_error.h"

namespace zovi::logfile {
namespace {

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kDirectoryMode = 0744;

Error systemError(std::string_view context, std::string_view operation, std::string_view path) {
  int errnum = errno;
  return Error(std::string(context) + logging::PathErrorText(operation, path, errnum),
               std::error_code(errnum, std::system_category()));
}

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension of a file name, from its last "." on ("" when it has none).
std::string extensionOf(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Makes `dir` and any missing parents; errno tells why it failed.
bool makeDirectories(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  auto slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0 && !makeDirectories(dir.substr(0, slash))) return false;
  if (::mkdir(dir.c_str(), kDirectoryMode) == 0) return true;
  int errnum = errno;
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  errno = errnum;
  return false;
}

}  // namespace

RotatingWriter::RotatingWriter(Options options)
    : options_(std::move(options)),
      cleanup_{directoryOf(options_.path),
               [&] {
                 std::string name = baseOf(options_.path);
                 return name.substr(0, name.size() - extensionOf(name).size()) + "-";
               }(),
               extensionOf(baseOf(options_.path)),
               options_.maxBackups,
               options_.maxAge,
               options_.compress} {}

RotatingWriter::~RotatingWriter() {
  if (worker_.joinable()) {
    stopping_.store(true);
    requested_.store(true);
    requested_.notify_one();
    worker_.join();
  }
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<RotatingWriter> NewRotatingWriter(Options options) {
  return std::make_shared<RotatingWriter>(std::move(options));
}

Clock::time_point RotatingWriter::now() const { return options_.now ? options_.now() : Clock::now(); }

std::optional<std::string> RotatingWriter::Write(std::string_view bytes) {
  WriteResult result = WriteRecord(bytes);
  if (result.error) return result.error->message;
  return std::nullopt;
}

WriteResult RotatingWriter::WriteRecord(std::string_view bytes) {
  std::lock_guard lock(mu_);
  const std::uint64_t n = bytes.size();
  if (n > options_.maxSize) {
    return {0, Error("write length " + std::to_string(n) + " exceeds maximum file size " +
                     std::to_string(options_.maxSize))};
  }
  if (fd_ < 0) {
    if (auto err = openExistingOrNew(bytes.size())) return {0, err};
  }
  if (size_ + n > options_.maxSize) {
    if (auto err = rotate()) return {0, err};
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t got = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (got < 0) {
      if (errno == EINTR) continue;
      Error err = systemError("", "write", options_.path);
      size_ += written;
      return {written, err};
    }
    written += static_cast<std::size_t>(got);
  }
  size_ += written;
  return {written, std::nullopt};
}

Status RotatingWriter::openExistingOrNew(std::size_t recordSize) {
  requestCleanup();
  struct stat st {};
  if (::stat(options_.path.c_str(), &st) != 0) {
    if (errno == ENOENT) return openNew();
    return systemError("error getting log file info: ", "stat", options_.path);
  }
  if (static_cast<std::uint64_t>(st.st_size) + recordSize >= options_.maxSize) return rotate();
  int fd = ::open(options_.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return openNew();
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return std::nullopt;
}

Status RotatingWriter::rotate() {
  if (auto err = closeFile()) return err;
  if (auto err = openNew()) return err;
  requestCleanup();
  return std::nullopt;
}

Status RotatingWriter::closeFile() {
  if (fd_ < 0) return std::nullopt;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return systemError("", "close", options_.path);
  return std::nullopt;
}

std::string RotatingWriter::backupName() const {
  std::string name = cleanup_.prefix + BackupTime(now()) + cleanup_.extension;
  return cleanup_.directory == "." ? name : cleanup_.directory + "/" + name;
}

Status RotatingWriter::openNew() {
  if (!makeDirectories(cleanup_.directory)) {
    return systemError("can't make directories for new logfile: ", "mkdir", cleanup_.directory);
  }
  mode_t mode = kNewFileMode;
  struct stat st {};
  if (::stat(options_.path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    std::string backup = backupName();
    if (::rename(options_.path.c_str(), backup.c_str()) != 0) {
      return systemError("can't rename log file: ", "rename", options_.path + " " + backup);
    }
  }
  int fd = ::open(options_.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return systemError("can't open new logfile: ", "open", options_.path);
  fd_ = fd;
  size_ = 0;
  return std::nullopt;
}

void RotatingWriter::requestCleanup() {
  // Called with mu_ held, which also guards starting the worker.
  if (!worker_.joinable()) worker_ = std::thread([this] { cleanupLoop(); });
  if (!requested_.exchange(true)) requested_.notify_one();
}

void RotatingWriter::cleanupLoop() {
  for (;;) {
    requested_.wait(false);
    if (stopping_.load()) return;
    requested_.store(false);
    RunCleanupPass(cleanup_, now());
    passes_.fetch_add(1);
  }
}

bool RotatingWriter::WaitForCleanupPasses(std::uint64_t count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (passes_.load() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zovi::logfile
