// Numbers of the WebSocket protocol (RFC 6455): frame opcodes and close status codes.
#pragma once

#include <cstdint>

namespace zovi::websocket {

enum class Opcode : std::uint8_t {
  kContinuation = 0,
  kText = 1,
  kBinary = 2,
  kClose = 8,
  kPing = 9,
  kPong = 10,
};

constexpr bool IsControl(Opcode opcode) {
  return opcode == Opcode::kClose || opcode == Opcode::kPing || opcode == Opcode::kPong;
}

// What a data message is: what Conn::WriteMessage sends and Conn::ReadMessage returns. Its
// values are the opcodes of the message's first frame.
enum class MessageType : std::uint8_t {
  kText = static_cast<std::uint8_t>(Opcode::kText),
  kBinary = static_cast<std::uint8_t>(Opcode::kBinary),
};

// The control frames that Conn::WriteControl sends.
enum class ControlType : std::uint8_t {
  kClose = static_cast<std::uint8_t>(Opcode::kClose),
  kPing = static_cast<std::uint8_t>(Opcode::kPing),
  kPong = static_cast<std::uint8_t>(Opcode::kPong),
};

constexpr Opcode OpcodeOf(MessageType type) { return static_cast<Opcode>(type); }
constexpr Opcode OpcodeOf(ControlType type) { return static_cast<Opcode>(type); }

// Close status codes.
enum CloseCode : int {
  kCloseNormal = 1000,
  kCloseGoingAway = 1001,
  kCloseProtocolError = 1002,
  kCloseUnsupportedData = 1003,
  kCloseNoStatus = 1005,
  kCloseAbnormal = 1006,
  kCloseInvalidPayload = 1007,
  kClosePolicyViolation = 1008,
  kCloseMessageTooBig = 1009,
  kCloseMandatoryExtension = 1010,
  kCloseInternalError = 1011,
  kCloseTlsHandshake = 1015,
};

}  // namespace zovi::websocket
