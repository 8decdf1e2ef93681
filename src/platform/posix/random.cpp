#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace zovi::platform {

bool RandomBytes(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  for (int attempt = 0; done < size && attempt < 100; ++attempt) {
    const ssize_t n = getrandom(out + done, size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return done == size;
}

}  // namespace zovi::platform
