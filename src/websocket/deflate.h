// Per-message deflate (RFC 7692) without context takeover in either direction: every message
// is compressed and inflated on its own.
//
// Since nothing is carried from one message to the next, a connection keeps no zlib state of
// its own: one compressor and one decompressor per thread serve every connection on it, reset
// before each message. A deflate state costs about 256 KiB and an inflate state with its
// window about 40 KiB, which per connection would dominate the process's memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zovi::websocket {

class Deflater {
 public:
  // Replaces `out` with the raw deflate of `in` at the fastest level, flushed, without the
  // trailing 0x00 0x00 0xFF 0xFF.
  Status Compress(std::string_view in, std::string& out);
};

class Inflater {
 public:
  // Replaces `out` with the inflated message (the 0x00 0x00 0xFF 0xFF trailer is appended
  // here). Stops with an error whose code is std::errc::value_too_large as soon as the output
  // would exceed `maxSize` bytes (0: no limit), so a small message cannot grow without bound.
  Status Inflate(std::string_view in, std::string& out, std::size_t maxSize);
};

}  // namespace zovi::websocket
