// Files and directories on POSIX systems.
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zovi::platform {
namespace {

std::error_code lastError() { return std::error_code(errno, std::system_category()); }

int fdOf(File::Native native) { return static_cast<int>(native); }

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

FileInfo infoOf(const struct stat& st) {
  return FileInfo{kindOf(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                  static_cast<Permissions>(st.st_mode & 07777)};
}

int openFlagsOf(OpenFlags flags) {
  bool read = HasFlag(flags, OpenFlags::Read);
  bool write = HasFlag(flags, OpenFlags::Write) || HasFlag(flags, OpenFlags::Append);
  int result = O_CLOEXEC | O_NOCTTY | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  if (HasFlag(flags, OpenFlags::Append)) result |= O_APPEND;
  if (HasFlag(flags, OpenFlags::Create)) result |= O_CREAT;
  if (HasFlag(flags, OpenFlags::Truncate)) result |= O_TRUNC;
  if (HasFlag(flags, OpenFlags::Exclusive)) result |= O_EXCL;
  if (HasFlag(flags, OpenFlags::NoFollow)) result |= O_NOFOLLOW;
  if (HasFlag(flags, OpenFlags::NoWait)) result |= O_NONBLOCK;
  return result;
}

}  // namespace

File::~File() {
  if (native_ != kInvalid) ::close(fdOf(native_));
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (native_ != kInvalid) ::close(fdOf(native_));
    native_ = std::exchange(other.native_, kInvalid);
    path_ = std::move(other.path_);
  }
  return *this;
}

Result<std::size_t> File::Read(char* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fdOf(native_), data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return PathError("read", path_, lastError());
  }
}

Status File::Write(std::string_view bytes, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fdOf(native_), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path_, lastError());
    }
    if (n == 0) return Error("short write", std::make_error_code(std::errc::io_error));
    written += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

Result<FileInfo> File::Info() const {
  struct stat st {};
  if (::fstat(fdOf(native_), &st) != 0) return PathError("stat", path_, lastError());
  return infoOf(st);
}

Status File::Sync() {
  if (::fsync(fdOf(native_)) != 0) return PathError("sync", path_, lastError());
  return std::nullopt;
}

Status File::Close() {
  if (native_ == kInvalid) return std::nullopt;
  int fd = fdOf(std::exchange(native_, kInvalid));
  // Linux releases the descriptor even when close fails, so it is never retried.
  if (::close(fd) != 0) return PathError("close", path_, lastError());
  return std::nullopt;
}

Result<File> OpenFile(const std::string& path, OpenFlags flags, Permissions permissions) {
  int fd;
  do {
    fd = ::open(path.c_str(), openFlagsOf(flags), static_cast<mode_t>(permissions));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, lastError());
  return File(fd, path);
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathError("stat", path, lastError());
  return infoOf(st);
}

Result<FileInfo> LinkStat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return PathError("lstat", path, lastError());
  return infoOf(st);
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return PathError("rename", from + " " + to, lastError());
  return std::nullopt;
}

Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return PathError("remove", path, lastError());
  return std::nullopt;
}

Status ChangePermissions(const std::string& path, Permissions permissions) {
  if (::chmod(path.c_str(), static_cast<mode_t>(permissions)) != 0)
    return PathError("chmod", path, lastError());
  return std::nullopt;
}

Status MakeDirectories(const std::string& path, Permissions permissions) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return PathError("mkdir", path, std::make_error_code(std::errc::not_a_directory));
  }
  auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = MakeDirectories(path.substr(0, slash), permissions)) return err;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0) return std::nullopt;
  std::error_code code = lastError();
  // Someone else may have made it in the meantime.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  return PathError("mkdir", path, code);
}

Result<std::vector<DirectoryEntry>> ListDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return PathError("open", path, lastError());
  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      std::error_code code = lastError();
      ::closedir(dir);
      if (code.value() != 0) return PathError("readdir", path, code);
      return entries;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    FileKind kind = FileKind::Other;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = kindOf(st.st_mode);
    entries.push_back(DirectoryEntry{std::string(name), kind});
  }
}

Result<std::string> WorkingDirectory() {
  std::string buffer(256, '\0');
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.c_str());
    if (errno != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  return PathError("getcwd", "", lastError());
}

}  // namespace zovi::platform
