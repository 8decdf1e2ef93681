// Typed key/value fields of a log record. A field only refers to its key and text; both must
// outlive the logging call (literals and temporaries of the calling expression do).
#pragma once

#include <cstdint>
#include <string_view>

namespace zovi::logging {

struct Field {
  enum class Kind : std::uint8_t { String, Int, Uint16, Addr, Error, NullError };

  std::string_view key;
  Kind kind = Kind::String;
  std::string_view text;    // String, Error: the value; Addr: the host
  std::int64_t number = 0;  // Int, Uint16: the value; Addr: the port
};

inline Field String(std::string_view key, std::string_view value) {
  return {key, Field::Kind::String, value, 0};
}
inline Field Int(std::string_view key, std::int64_t value) { return {key, Field::Kind::Int, {}, value}; }
inline Field Uint16(std::string_view key, std::uint16_t value) {
  return {key, Field::Kind::Uint16, {}, value};
}
// A network address written as host:port, an IPv6 host (one holding ':') in square brackets.
inline Field Addr(std::string_view key, std::string_view host, std::uint16_t port) {
  return {key, Field::Kind::Addr, host, port};
}
// An error, written as its message text.
inline Field Err(std::string_view key, std::string_view message) {
  return {key, Field::Kind::Error, message, 0};
}
// An absent error, written as null.
inline Field NullErr(std::string_view key) { return {key, Field::Kind::NullError, {}, 0}; }

}  // namespace zovi::logging
