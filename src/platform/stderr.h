// Unbuffered writes to the process's standard error.
#pragma once

#include <string_view>

namespace zovi::platform {

// Writes all of `text` to standard error at once, retrying interrupted writes; gives up silently.
void WriteToStderr(std::string_view text);

}  // namespace zovi::platform

namespace zovi::platform {

// Makes standard output and standard error write bytes as they are (on Windows, line feeds
// would otherwise become carriage return and line feed).
void UseBinaryStandardStreams();

}  // namespace zovi::platform
