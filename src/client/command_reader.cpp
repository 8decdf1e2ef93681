#include "client/command_reader.h"

#include <algorithm>

namespace zovi::client {

Error CommandTooLongError() {
  return Error("command longer than " + std::to_string(CommandReader::kMaxCommand) + " bytes",
               std::make_error_code(std::errc::message_size));
}

Result<std::optional<std::string_view>> CommandReader::Next() {
  const auto newline = buffer_.find('\n', scanned_);
  if (newline == std::string::npos) {
    scanned_ = buffer_.size();
    // Even a line feed as the next byte would make the command too long.
    if (buffer_.size() - begin_ >= kMaxCommand) return CommandTooLongError();
    return std::optional<std::string_view>();
  }
  const std::size_t length = newline + 1 - begin_;
  if (length > kMaxCommand) return CommandTooLongError();
  std::string_view command(buffer_.data() + begin_, length);
  begin_ = scanned_ = newline + 1;
  return std::optional<std::string_view>(command);
}

std::span<char> CommandReader::Prepare() {
  // Keep only the unfinished line, at the front; after a long line, in a buffer of the usual size.
  const std::size_t rest = buffer_.size() - begin_;
  if (buffer_.capacity() > kKeep && rest + kReadSize <= kKeep) {
    std::string smaller;
    smaller.reserve(kKeep);
    smaller.assign(buffer_, begin_, rest);
    buffer_.swap(smaller);
  } else if (begin_ > 0) {
    buffer_.erase(0, begin_);
  }
  scanned_ -= begin_;
  begin_ = 0;
  // Reading no further than the longest command keeps the buffer within it (it grows by doubling).
  room_ = rest;
  roomSize_ = rest < kMaxCommand ? std::min(kReadSize, kMaxCommand - rest) : kReadSize;
  buffer_.resize(rest + roomSize_);
  return {buffer_.data() + room_, roomSize_};
}

void CommandReader::Commit(std::size_t size) { buffer_.resize(room_ + std::min(size, roomSize_)); }

}  // namespace zovi::client
