// Feeds arbitrary bytes to the WebSocket frame reader, as if they came from the server.
// The first byte chooses the options: bit 0 compression, bit 1 an 8192-byte read limit,
// bits 2-7 the size of the pieces the bytes arrive in.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "websocket/frame.h"
#include "websocket/protocol.h"

namespace {

using zovi::websocket::FrameReader;
using zovi::websocket::ReadEvent;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::size_t piece = ((options >> 2) & 0x3f) + 1;
  const bool limited = (options & 2) != 0;
  FrameReader reader((options & 1) != 0);
  if (limited) reader.SetReadLimit(8192);

  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  bool done = false;
  while (!rest.empty() && !done) {
    reader.Append(rest.substr(0, piece));
    rest.remove_prefix(std::min(piece, rest.size()));
    // Every event but kNeedMore consumes at least one frame header, so this ends.
    for (;;) {
      ReadEvent event = reader.Next();
      if (event.kind == ReadEvent::kNeedMore) break;
      if (event.kind == ReadEvent::kMessage) {
        Check(event.type == zovi::websocket::MessageType::kText ||
              event.type == zovi::websocket::MessageType::kBinary);
        if (limited) Check(event.data.size() <= 8192 * FrameReader::kInflateRatio);
        continue;
      }
      if (event.kind == ReadEvent::kPing || event.kind == ReadEvent::kPong) {
        Check(event.data.size() <= 125);
        continue;
      }
      if (event.kind == ReadEvent::kClose) {
        Check(event.status == zovi::websocket::kCloseNoStatus ||
              zovi::websocket::IsValidReceivedCloseCode(event.status));
        Check(zovi::IsValidUtf8(event.data));
      } else {
        Check(event.error.message.rfind("websocket: ", 0) == 0);
        Check(event.reason.size() <= 123);
      }
      // Final: the reader reports the same again.
      Check(reader.Next().kind == event.kind);
      done = true;
      break;
    }
  }
  return 0;
}
