// SHA-1, just enough for the handshake's Sec-WebSocket-Accept check. Kept here
// rather than taken from the TLS library so that a plain ws:// connection never wakes that
// library's provider machinery (which costs a couple of MiB of resident memory).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zovi::websocket {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest Sha1(std::string_view data);

}  // namespace zovi::websocket
