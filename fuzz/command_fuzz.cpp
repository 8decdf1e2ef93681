// Feeds arbitrary bytes to the reader pump's command reader, in pieces of varying size, and
// checks its commands against the plain cut of the same bytes at each line feed.
// The first byte chooses the options: bits 0-5 seed the piece sizes, bit 6 repeats the rest of
// the input until it is longer than the longest command, so that the limit is reached.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "client/command_reader.h"

namespace {

using zovi::client::CommandReader;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t options = data[0];
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((options & 0x40) != 0) {
    const std::string once = input;
    while (input.size() <= CommandReader::kMaxCommand + once.size()) input += once;
  }
  std::uint32_t random = (options & 0x3f) * 2654435761u + 1;

  CommandReader reader;
  std::size_t fed = 0;  // bytes handed to the reader
  std::size_t cut = 0;  // where the next command starts in `input`
  for (;;) {
    auto next = reader.Next();
    if (!next) {
      // Only a line that cannot end within the longest command is refused.
      const std::size_t newline = input.find('\n', cut);
      if (newline != std::string::npos && newline < fed) {
        Check(newline + 1 - cut > CommandReader::kMaxCommand);
      } else {
        Check(fed - cut >= CommandReader::kMaxCommand);  // a line feed next would be one byte too many
      }
      Check(next.error().message == "command longer than 65536 bytes");
      return 0;
    }
    if (*next) {
      const std::string_view command = **next;
      const std::size_t newline = input.find('\n', cut);
      Check(newline != std::string::npos && newline < fed);
      Check(command == std::string_view(input).substr(cut, newline + 1 - cut));
      Check(command.size() <= CommandReader::kMaxCommand);
      cut = newline + 1;
      continue;
    }
    // Everything fed before the last line feed has come out as commands.
    Check(input.find('\n', cut) == std::string::npos || input.find('\n', cut) >= fed);
    if (fed == input.size()) return 0;
    std::span<char> room = reader.Prepare();
    Check(!room.empty() && room.size() <= CommandReader::kReadSize);
    random = random * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>((random >> 16) % room.size() + 1, input.size() - fed);
    std::memcpy(room.data(), input.data() + fed, piece);
    reader.Commit(piece);
    fed += piece;
    Check(reader.Capacity() <= CommandReader::kMaxCommand);
  }
}
