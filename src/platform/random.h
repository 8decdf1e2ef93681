// Random bytes from the system's cryptographically strong generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovi::platform {

// Fills `out` with `size` random bytes; false if the system could not supply them.
bool RandomBytes(std::uint8_t* out, std::size_t size);

}  // namespace zovi::platform
