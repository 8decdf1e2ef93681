#include <string>

#include "websocket/conn.h"

namespace zovi::websocket {
namespace {

std::string_view CloseName(int status) {
  switch (status) {
    case kCloseNormal:
      return "normal";
    case kCloseGoingAway:
      return "going away";
    case kCloseProtocolError:
      return "protocol error";
    case kCloseUnsupportedData:
      return "unsupported data";
    case kCloseNoStatus:
      return "no status";
    case kCloseAbnormal:
      return "abnormal closure";
    case kCloseInvalidPayload:
      return "invalid payload data";
    case kClosePolicyViolation:
      return "policy violation";
    case kCloseMessageTooBig:
      return "message too big";
    case kCloseMandatoryExtension:
      return "mandatory extension missing";
    case kCloseInternalError:
      return "internal server error";
    case kCloseTlsHandshake:
      return "TLS handshake error";
    default:
      return {};
  }
}

std::string CloseText(int status, std::string_view reason) {
  std::string text = "websocket: close " + std::to_string(status);
  if (auto name = CloseName(status); !name.empty()) {
    text += " (";
    text += name;
    text += ')';
  }
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text;
}

class CloseCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "websocket close"; }
  std::string message(int status) const override { return CloseText(status, {}); }
};

}  // namespace

const std::error_category& CloseCategory() {
  static const CloseCategoryImpl category;
  return category;
}

int CloseStatusOf(const Error& error) {
  return error.code.category() == CloseCategory() ? error.code.value() : 0;
}

Error CloseError(int status, std::string_view reason) {
  return Error(CloseText(status, reason), std::error_code(status, CloseCategory()));
}

}  // namespace zovi::websocket
