#include "config/search_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace zovi {
namespace {

// A configuration file is a few lines; this only stops a device or a pipe that never ends.
constexpr std::size_t kMaxFileSize = 16 << 20;

constexpr std::string_view kExtensions[] = {"json", "toml", "yaml",   "yml", "properties", "props",
                                            "prop", "hcl",  "dotenv", "env", "ini"};

// The system's reason for `err`, in lower case like the rest of the program's messages.
std::string systemReason(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

void printError(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::printf("ERROR %s %.*s\n", stamp, static_cast<int>(text.size()), text.data());
}

std::string joinPath(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  if (directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

bool isCandidate(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

}  // namespace

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string clean;
  for (std::string_view part : parts) {
    clean += '/';
    clean += part;
  }
  return clean.empty() ? "/" : clean;
}

Result<std::string> WorkingDirectory() {
  std::string buffer(256, '\0');
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.c_str());
    if (errno != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  return Error("getcwd: " + systemReason(errno));
}

std::vector<std::string> SearchDirectories(std::string_view home, const Result<std::string>& workingDir,
                                           std::string_view systemDir) {
  std::vector<std::string> directories;
  for (std::string_view entry :
       {std::string_view("."), std::string_view("$HOME/.zovi"), systemDir}) {
    std::string path(entry);
    if (entry == "$HOME" || entry.starts_with("$HOME/")) path = std::string(home) + path.substr(5);
    if (path.starts_with('/')) {
      path = CleanPath(path);
    } else if (workingDir) {
      path = CleanPath(*workingDir + "/" + path);
    } else {
      printError("Couldn't discover absolute path");
      printError(workingDir.error().message);
      std::fflush(stdout);
      path.clear();
    }
    if (std::find(directories.begin(), directories.end(), path) == directories.end()) {
      directories.push_back(std::move(path));
    }
  }
  return directories;
}

std::string FindConfigFile(const std::vector<std::string>& directories, std::string_view baseName) {
  for (const std::string& directory : directories) {
    for (std::string_view extension : kExtensions) {
      std::string path = joinPath(directory, std::string(baseName) + "." + std::string(extension));
      if (isCandidate(path)) return path;
    }
    std::string path = joinPath(directory, baseName);
    if (isCandidate(path)) return path;
  }
  return {};
}

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("open " + path + ": " + systemReason(errno));
  std::string content;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Error("read " + path + ": " + systemReason(err));
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > kMaxFileSize) {
      ::close(fd);
      return Error("read " + path + ": file is larger than " + std::to_string(kMaxFileSize >> 20) + " MiB");
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace zovi
