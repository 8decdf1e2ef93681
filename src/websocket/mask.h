// Client-to-server masking (RFC 6455 section 5.3): a fresh unpredictable 4-byte key per frame,
// applied a machine word at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zovi::websocket {

using MaskKey = std::array<std::uint8_t, 4>;

// dst[i] = src[i] ^ key[i % 4]. dst and src may be the same buffer.
void MaskCopy(std::uint8_t* dst, const std::uint8_t* src, std::size_t size, MaskKey key);

// Fills `out` from the system's cryptographically strong generator; false if it
// fails.
bool FillRandom(std::uint8_t* out, std::size_t size);

// Hands out mask keys from the kernel's random generator, fetched in blocks so that one key
// costs a few nanoseconds. The block is shared by every source of the thread, so that a
// connection costs no block of its own.
class MaskKeySource {
 public:
  MaskKey Next();
};

}  // namespace zovi::websocket
