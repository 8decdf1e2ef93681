#include "logging/system_error.h"

#include "platform/error_text.h"

namespace zovi::logging {

std::string ErrnoText(int errnum) { return platform::ErrnoText(errnum); }

std::string PathErrorText(std::string_view operation, std::string_view path, int errnum) {
  std::string text(operation);
  text.push_back(' ');
  text += path;
  text += ": ";
  text += ErrnoText(errnum);
  return text;
}

}  // namespace zovi::logging
