// Per-message deflate (RFC 7692) without context takeover in either direction: every message
// is compressed and inflated on its own.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zovi::websocket {

class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater();

  // Replaces `out` with the raw deflate of `in` at the fastest level, flushed, without the
  // trailing 0x00 0x00 0xFF 0xFF.
  Status Compress(std::string_view in, std::string& out);

 private:
  z_stream z_{};
  bool ready_ = false;
};

class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater();

  // Replaces `out` with the inflated message (the 0x00 0x00 0xFF 0xFF trailer is appended
  // here). Stops with an error whose code is std::errc::value_too_large as soon as the output
  // would exceed `maxSize` bytes (0: no limit), so a small message cannot grow without bound.
  Status Inflate(std::string_view in, std::string& out, std::size_t maxSize);

 private:
  z_stream z_{};
  bool ready_ = false;
};

}  // namespace zovi::websocket
