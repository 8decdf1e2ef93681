// Errors as values: an Error carries the exact message text that the program shows, and
// optionally a machine-readable code so callers can tell kinds of failure apart
// (end of stream, a WebSocket close status, a time-out) without parsing the text.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace zovi {

struct Error {
  std::string message;
  std::error_code code{};
  // When the failure is an HTTP answer's refusal (a WebSocket upgrade answered with another
  // status than 101): that answer's status line, for a record beside the message.
  std::string statusLine{};

  Error() = default;
  explicit Error(std::string text, std::error_code c = {}) : message(std::move(text)), code(c) {}
};

// Success (no value) or an error.
using Status = std::optional<Error>;

// "context: lower message", keeping the lower error's code.
inline Error Wrap(std::string_view context, const Error& lower) {
  Error wrapped(std::string(context) + lower.message, lower.code);
  wrapped.statusLine = lower.statusLine;
  return wrapped;
}

// A value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error)
      : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace zovi
