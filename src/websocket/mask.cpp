#include "websocket/mask.h"

#include <openssl/rand.h>

#include <cstring>
#include <random>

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

MaskKey MaskKeySource::Next() {
  if (next_ + 4 > kBlock) refill();
  MaskKey key;
  std::memcpy(key.data(), pool_.data() + next_, 4);
  next_ += 4;
  return key;
}

void MaskKeySource::refill() {
  if (RAND_bytes(pool_.data(), static_cast<int>(pool_.size())) != 1) {
    // OpenSSL's generator failed (it practically never does): fall back to the system's.
    std::random_device device;
    for (std::size_t i = 0; i < pool_.size(); i += 4) {
      const auto value = device();
      std::memcpy(pool_.data() + i, &value, 4);
    }
  }
  next_ = 0;
}

}  // namespace zovi::websocket
