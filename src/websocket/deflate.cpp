#include "websocket/deflate.h"

#include <algorithm>
#include <cstring>

namespace zovi::websocket {
namespace {

constexpr unsigned char kTrailer[4] = {0x00, 0x00, 0xff, 0xff};
constexpr int kRawWindowBits = -15;  // raw deflate, 32 KiB window
constexpr std::size_t kInflateChunk = 16 * 1024;

Error ZlibError(const char* what, const z_stream& z, int ret) {
  std::string text = "websocket: ";
  text += what;
  text += ": ";
  text += z.msg != nullptr ? z.msg : zError(ret);
  return Error(std::move(text), std::make_error_code(std::errc::illegal_byte_sequence));
}

}  // namespace

Deflater::~Deflater() {
  if (ready_) deflateEnd(&z_);
}

Status Deflater::Compress(std::string_view in, std::string& out) {
  if (!ready_) {
    const int ret = deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, kRawWindowBits, 8, Z_DEFAULT_STRATEGY);
    if (ret != Z_OK) return ZlibError("deflate", z_, ret);
    ready_ = true;
  } else {
    deflateReset(&z_);
  }
  // A flushed stream can exceed deflateBound by the empty stored block of the flush.
  out.resize(deflateBound(&z_, static_cast<uLong>(in.size())) + 16);
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z_.avail_in = static_cast<uInt>(in.size());
  std::size_t produced = 0;
  for (;;) {
    z_.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z_.avail_out = static_cast<uInt>(out.size() - produced);
    const int ret = deflate(&z_, Z_SYNC_FLUSH);
    produced = out.size() - z_.avail_out;
    if (ret != Z_OK && ret != Z_BUF_ERROR) return ZlibError("deflate", z_, ret);
    if (z_.avail_out != 0) break;
    out.resize(out.size() * 2);
  }
  out.resize(produced);
  if (out.size() >= 4 && std::memcmp(out.data() + out.size() - 4, kTrailer, 4) == 0)
    out.resize(out.size() - 4);
  return std::nullopt;
}

Inflater::~Inflater() {
  if (ready_) inflateEnd(&z_);
}

Status Inflater::Inflate(std::string_view in, std::string& out, std::size_t maxSize) {
  if (!ready_) {
    const int ret = inflateInit2(&z_, kRawWindowBits);
    if (ret != Z_OK) return ZlibError("inflate", z_, ret);
    ready_ = true;
  } else {
    inflateReset(&z_);
  }
  // No byte past maxSize is ever produced: the output buffer stops one byte beyond it, and
  // filling that byte means the message is too big.
  const std::size_t cap = maxSize == 0 ? SIZE_MAX - 1 : maxSize;
  out.clear();
  std::size_t produced = 0;
  for (int part = 0; part < 2; ++part) {
    const std::string_view input =
        part == 0 ? in : std::string_view(reinterpret_cast<const char*>(kTrailer), sizeof kTrailer);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z_.avail_in = static_cast<uInt>(input.size());
    for (;;) {
      if (produced == out.size()) {
        if (out.size() > cap) {
          return Error("websocket: read limit exceeded", std::make_error_code(std::errc::value_too_large));
        }
        out.resize(std::min(out.size() + std::max(kInflateChunk, in.size() * 2), cap + 1));
      }
      z_.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      z_.avail_out = static_cast<uInt>(out.size() - produced);
      const int ret = inflate(&z_, Z_SYNC_FLUSH);
      produced = out.size() - z_.avail_out;
      if (ret == Z_STREAM_END) {
        // A final block ends the message; nothing after it counts.
        if (produced > cap) {
          return Error("websocket: read limit exceeded", std::make_error_code(std::errc::value_too_large));
        }
        out.resize(produced);
        return std::nullopt;
      }
      if (ret != Z_OK && ret != Z_BUF_ERROR) return ZlibError("inflate", z_, ret);
      if (z_.avail_out != 0) break;  // all input consumed and all output flushed
    }
  }
  if (produced > cap) {
    return Error("websocket: read limit exceeded", std::make_error_code(std::errc::value_too_large));
  }
  out.resize(produced);
  return std::nullopt;
}

}  // namespace zovi::websocket
