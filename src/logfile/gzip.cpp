#include "logfile/gzip.h"

#include <zlib.h>

#include <vector>

#include "platform/file.h"

namespace zovi::logfile {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr int kGzipWindowBits = 15 + 16;  // the largest window, with a gzip wrapper
constexpr int kMemLevel = 8;
constexpr int kUnknownOs = 255;

class Deflater {
 public:
  Deflater() = default;
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  Status Init() {
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      return Error("gzip: cannot start compression");
    }
    ready = true;
    header.time = 0;
    header.os = kUnknownOs;
    if (deflateSetHeader(&stream, &header) != Z_OK) return Error("gzip: cannot set header");
    return std::nullopt;
  }

  // Compresses `input` (the last piece when `finish` is set) and writes what comes out.
  Status Feed(const unsigned char* input, std::size_t size, bool finish, platform::File& out) {
    stream.next_in = const_cast<unsigned char*>(input);
    stream.avail_in = static_cast<uInt>(size);
    for (;;) {
      stream.next_out = chunk.data();
      stream.avail_out = static_cast<uInt>(chunk.size());
      int rc = deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return Error("gzip: compression failed");
      std::size_t produced = chunk.size() - stream.avail_out;
      std::size_t written = 0;
      if (auto err = out.Write({reinterpret_cast<const char*>(chunk.data()), produced}, written)) return err;
      if (finish ? rc == Z_STREAM_END : stream.avail_out != 0) return std::nullopt;
    }
  }

 private:
  z_stream stream{};
  gz_header header{};
  bool ready = false;
  std::vector<unsigned char> chunk = std::vector<unsigned char>(kChunk);
};

Status compressInto(platform::File& in, platform::File& out) {
  Deflater deflater;
  if (auto err = deflater.Init()) return err;
  std::vector<char> buf(kChunk);
  for (;;) {
    auto n = in.Read(buf.data(), buf.size());
    if (!n) return n.error();
    if (auto err = deflater.Feed(reinterpret_cast<const unsigned char*>(buf.data()), *n, *n == 0, out))
      return err;
    if (*n == 0) return std::nullopt;
  }
}

}  // namespace

Status CompressFile(const std::string& source, const std::string& target) {
  // Neither file is reached through a link: the backup is opened without following one and must
  // be a regular file; the compressed file is created afresh, so a link or file planted under its
  // name is removed (a link alone, never what it points to) and a new one is refused.
  using platform::OpenFlags;
  auto in = platform::OpenFile(source, OpenFlags::Read | OpenFlags::NoFollow | OpenFlags::NoWait);
  if (!in) return in.error();
  auto info = in->Info();
  if (!info) return info.error();
  if (info->kind != platform::FileKind::Regular) return Error("compress " + source + ": not a regular file");

  if (auto removed = platform::Remove(target);
      removed && removed->code != std::errc::no_such_file_or_directory)
    return removed;
  auto out = platform::OpenFile(target, OpenFlags::Write | OpenFlags::Create | OpenFlags::Exclusive,
                                info->permissions);
  if (!out) return out.error();

  Status status = compressInto(*in, *out);
  if (!status) status = out->Close();
  if (!status) status = in->Close();
  if (!status) status = platform::Remove(source);
  if (status) (void)platform::Remove(target);
  return status;
}

}  // namespace zovi::logfile
