// The pieces of a record line: the time stamp, the caller and the stack text, and the time form
// of the logger's own failure reports. Strings are written with Quoting::Json (base/text.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zovi::logging {

// Appends the local time as 2024-05-06T12:20:30.456+0200 (or ...456Z on a zero offset).
void AppendTimestamp(std::string& out, std::chrono::system_clock::time_point when);

// Appends "dir/file.cpp:60" as a JSON string: the source path after its second-to-last "/"
// (all of it when it has fewer than two), ":" and the line.
void AppendCaller(std::string& out, std::string_view path, std::uint_least32_t line);

// The local time as 2024-05-06 12:20:30.5 +0200 EET m=+12.345678901, where m is the time
// elapsed since the process started.
std::string ReportTime(std::chrono::system_clock::time_point when, std::chrono::nanoseconds sinceStart);

// The time elapsed since the process started (measured from when this library was loaded).
std::chrono::nanoseconds SinceProcessStart();

// The stack of the calling thread, innermost frame first, each frame as
// "function\n\tpath:line", frames joined by "\n". The leading frames whose function name starts
// with `skipPrefix` are left out, and so are the C runtime's frames that started the thread.
std::string StackText(std::string_view skipPrefix);

}  // namespace zovi::logging
