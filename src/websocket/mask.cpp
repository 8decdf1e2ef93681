#include "websocket/mask.h"

#include <cstring>
#include <random>

#include "platform/random.h"

namespace zovi::websocket {

void MaskCopy(std::uint8_t* dst, const std::uint8_t* src, std::size_t size, MaskKey key) {
  // The key repeats every 4 bytes, so a 64-bit word holds it twice; words start at multiples
  // of 8 from the payload's start, where the key phase is 0.
  std::uint8_t doubled[8];
  std::memcpy(doubled, key.data(), 4);
  std::memcpy(doubled + 4, key.data(), 4);
  std::uint64_t word;
  std::memcpy(&word, doubled, 8);

  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    std::uint64_t v[4];
    std::memcpy(v, src + i, 32);
    v[0] ^= word;
    v[1] ^= word;
    v[2] ^= word;
    v[3] ^= word;
    std::memcpy(dst + i, v, 32);
  }
  for (; i + 8 <= size; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, src + i, 8);
    v ^= word;
    std::memcpy(dst + i, &v, 8);
  }
  for (; i < size; ++i) dst[i] = src[i] ^ key[i & 3];
}

bool FillRandom(std::uint8_t* out, std::size_t size) { return platform::RandomBytes(out, size); }

namespace {

struct KeyPool {
  static constexpr std::size_t kBlock = 4096;
  std::array<std::uint8_t, kBlock> bytes{};
  std::size_t next = kBlock;

  void refill() {
    if (!FillRandom(bytes.data(), bytes.size())) {
      // The kernel's generator failed (it practically never does): fall back to the library's.
      std::random_device device;
      for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const auto value = device();
        std::memcpy(bytes.data() + i, &value, 4);
      }
    }
    next = 0;
  }
};

thread_local KeyPool keyPool;

}  // namespace

MaskKey MaskKeySource::Next() {
  KeyPool& pool = keyPool;
  if (pool.next + 4 > KeyPool::kBlock) pool.refill();
  MaskKey key;
  std::memcpy(key.data(), pool.bytes.data() + pool.next, 4);
  pool.next += 4;
  return key;
}

}  // namespace zovi::websocket
