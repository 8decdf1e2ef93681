// Files and directories: an owned file handle that closes itself, and the few file-system
// operations the program needs (status, rename, remove, listing, making directories).
//
// Failures carry the text the program shows: "<operation> <path>: <reason>", the reason being the
// system's own description with a small first letter ("open ./zovi-proxy.log: too many levels of
// symbolic links"), and the system's error code, which compares equal to the portable
// std::errc values (std::errc::no_such_file_or_directory, ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zovi::platform {

// How a file is opened; combine with |.
enum class OpenFlags : std::uint32_t {
  Read = 1u << 0,
  Write = 1u << 1,
  Append = 1u << 2,     // every write goes to the end of the file
  Create = 1u << 3,     // create the file when it is missing
  Truncate = 1u << 4,   // empty an existing file
  Exclusive = 1u << 5,  // with Create: fail when anything, a link included, is already there
  NoFollow = 1u << 6,   // fail when the last element of the path is a symbolic link
  NoWait = 1u << 7,     // never wait while opening (a pipe without a writer opens at once)
};

constexpr OpenFlags operator|(OpenFlags a, OpenFlags b) {
  return static_cast<OpenFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool HasFlag(OpenFlags set, OpenFlags flag) {
  return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(flag)) != 0;
}

// Permissions of a new file in the POSIX octal form (0644); the process's umask is taken off.
// Where the system has no such bits, they are ignored.
using Permissions = std::uint32_t;

enum class FileKind { Regular, Directory, Link, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  Permissions permissions = 0;  // the low twelve bits of the mode, e.g. 0644
};

// An open file. Moves, never copies; closes the system's handle when it goes out of scope.
class File {
 public:
  // The system's handle as an integer: a descriptor, or a handle value where handles are pointers.
  using Native = std::intptr_t;
  static constexpr Native kInvalid = -1;

  File() = default;
  ~File();
  File(File&& other) noexcept
      : native_(std::exchange(other.native_, kInvalid)), path_(std::move(other.path_)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Takes ownership of a handle opened elsewhere; `path` names it in failure texts.
  static File Adopt(Native native, std::string path) { return File(native, std::move(path)); }

  bool IsOpen() const { return native_ != kInvalid; }
  Native NativeHandle() const { return native_; }
  const std::string& Path() const { return path_; }

  // Reads up to `size` bytes; 0 at the end of the file. "read <path>: <reason>".
  Result<std::size_t> Read(char* data, std::size_t size);
  // Writes all of `bytes`, continuing after partial writes; `written` counts what went out even
  // when it fails part-way. "write <path>: <reason>".
  Status Write(std::string_view bytes, std::size_t& written);
  // The status of the open file itself (never of a link). "stat <path>: <reason>".
  Result<FileInfo> Info() const;
  // Commits what was written to storage. "sync <path>: <reason>".
  Status Sync();
  // Closes the handle; afterwards the file is closed even when this failed. Closing a closed
  // file does nothing. "close <path>: <reason>".
  Status Close();

 private:
  File(Native native, std::string path) : native_(native), path_(std::move(path)) {}
  friend Result<File> OpenFile(const std::string& path, OpenFlags flags, Permissions permissions);

  Native native_ = kInvalid;
  std::string path_;
};

// Opens `path`. A new file gets `permissions`, less the umask. "open <path>: <reason>".
Result<File> OpenFile(const std::string& path, OpenFlags flags, Permissions permissions = 0666);

// Status of `path`, following symbolic links. "stat <path>: <reason>".
Result<FileInfo> Stat(const std::string& path);
// Status of `path` itself: a symbolic link is reported as a link. "lstat <path>: <reason>".
Result<FileInfo> LinkStat(const std::string& path);

// Renames `from` to `to`, replacing a file at `to`. "rename <from> <to>: <reason>".
Status Rename(const std::string& from, const std::string& to);
// Removes a file (a link itself, never its target). "remove <path>: <reason>".
Status Remove(const std::string& path);
// Sets the permissions of `path`. "chmod <path>: <reason>".
Status ChangePermissions(const std::string& path, Permissions permissions);
// Makes `path` and any missing parents with `permissions` less the umask; an existing directory
// is success. "mkdir <path>: <reason>".
Status MakeDirectories(const std::string& path, Permissions permissions);

struct DirectoryEntry {
  std::string name;
  FileKind kind = FileKind::Other;  // of the entry itself: a link is a link
};
// The entries of a directory, without "." and "..", in no particular order.
// "open <path>: <reason>" or "readdir <path>: <reason>".
Result<std::vector<DirectoryEntry>> ListDirectory(const std::string& path);

// The process's working directory. "getcwd: <reason>".
Result<std::string> WorkingDirectory();

// The system's description of `code`, starting with a small letter unless it starts with an
// abbreviation ("no such file or directory", "I/O error").
inline std::string ReasonText(std::error_code code) {
  std::string text = code.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() < 2 || text[1] < 'A' || text[1] > 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// "<operation> <path>: <reason>" with the code kept.
inline Error PathError(std::string_view operation, std::string_view path, std::error_code code) {
  std::string text(operation);
  if (!path.empty()) {
    text.push_back(' ');
    text += path;
  }
  text += ": ";
  text += ReasonText(code);
  return Error(std::move(text), code);
}

}  // namespace zovi::platform
