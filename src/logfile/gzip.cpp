#include "logfile/gzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <vector>

#include "logging/system_error.h"

namespace zovi::logfile {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr int kGzipWindowBits = 15 + 16;  // the largest window, with a gzip wrapper
constexpr int kMemLevel = 8;
constexpr int kUnknownOs = 255;

Error pathError(std::string_view operation, const std::string& path) {
  int errnum = errno;
  return Error(logging::PathErrorText(operation, path, errnum),
               std::error_code(errnum, std::system_category()));
}

// Closes a descriptor once, when it goes out of scope unless closed before.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

Status writeAll(int fd, const unsigned char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

class Deflater {
 public:
  Deflater() = default;
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  Status Init() {
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      return Error("gzip: cannot start compression");
    }
    ready_ = true;
    header_.time = 0;
    header_.os = kUnknownOs;
    if (deflateSetHeader(&stream_, &header_) != Z_OK) return Error("gzip: cannot set header");
    return std::nullopt;
  }

  // Compresses `input` (the last piece when `finish` is set) and writes what comes out.
  Status Feed(const unsigned char* input, std::size_t size, bool finish, int fd, const std::string& path) {
    stream_.next_in = const_cast<unsigned char*>(input);
    stream_.avail_in = static_cast<uInt>(size);
    for (;;) {
      stream_.next_out = out_.data();
      stream_.avail_out = static_cast<uInt>(out_.size());
      int rc = deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return Error("gzip: compression failed");
      std::size_t produced = out_.size() - stream_.avail_out;
      if (auto err = writeAll(fd, out_.data(), produced, path)) return err;
      if (finish ? rc == Z_STREAM_END : stream_.avail_out != 0) return std::nullopt;
    }
  }

 private:
  z_stream stream_{};
  gz_header header_{};
  bool ready_ = false;
  std::vector<unsigned char> out_ = std::vector<unsigned char>(kChunk);
};

Status compressInto(int in, const std::string& source, int out, const std::string& target) {
  Deflater deflater;
  if (auto err = deflater.Init()) return err;
  std::vector<unsigned char> buf(kChunk);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", source);
    }
    if (auto err = deflater.Feed(buf.data(), static_cast<std::size_t>(n), n == 0, out, target)) return err;
    if (n == 0) return std::nullopt;
  }
}

}  // namespace

Status CompressFile(const std::string& source, const std::string& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return pathError("open", source);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return pathError("stat", source);

  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
  if (out.get() < 0) return pathError("open", target);

  Status status = compressInto(in.get(), source, out.get(), target);
  if (!status && !out.Close()) status = pathError("close", target);
  if (!status && !in.Close()) status = pathError("close", source);
  if (!status && ::unlink(source.c_str()) != 0) status = pathError("remove", source);
  if (status) ::unlink(target.c_str());
  return status;
}

}  // namespace zovi::logfile
