// Readable texts for the errors of the system.
#pragma once

#include <string>
#include <system_error>

namespace zovi::platform {

// The C library's text for `errnum`, starting with a small letter ("no such file or directory").
std::string ErrnoText(int errnum);

// The text for an error code; for codes of the system (sockets, files) the system's own words.
std::string ErrorText(const std::error_code& ec);

}  // namespace zovi::platform
