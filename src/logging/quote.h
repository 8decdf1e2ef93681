// Quoting a text for messages: double quotes around it, a backslash before any double quote or
// backslash, and escapes for what cannot be printed.
#pragma once

#include <string>
#include <string_view>

namespace zovi::logging {

// "a\tb" for a, tab, b; a byte that starts no well-formed UTF-8 sequence gives \xNN, a control
// below 0x80 \xNN or its short escape, a non-printable code point \uNNNN or \UNNNNNNNN.
std::string Quote(std::string_view text);

}  // namespace zovi::logging
