// Texts for failed system calls, in the form "write /dev/stdout: broken pipe".
#pragma once

#include <string>
#include <string_view>

namespace zovi::logging {

// The system's text for `errnum`, starting with a small letter ("no such file or directory").
std::string ErrnoText(int errnum);

// "<operation> <path>: <reason>", as in "open ./zovi-proxy.err.log: permission denied".
std::string PathErrorText(std::string_view operation, std::string_view path, int errnum);

}  // namespace zovi::logging
