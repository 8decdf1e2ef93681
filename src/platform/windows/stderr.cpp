#include "platform/stderr.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace zovi::platform {

void WriteToStderr(std::string_view text) {
  while (!text.empty()) {
    const unsigned chunk = text.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(text.size());
    const int n = _write(2, text.data(), chunk);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace zovi::platform
