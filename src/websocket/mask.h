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

// Hands out mask keys from OpenSSL's random generator, fetched in blocks so that one key costs
// a few nanoseconds.
class MaskKeySource {
 public:
  MaskKey Next();

 private:
  void refill();

  static constexpr std::size_t kBlock = 4096;
  std::array<std::uint8_t, kBlock> pool_{};
  std::size_t next_ = kBlock;
};

}  // namespace zovi::websocket
