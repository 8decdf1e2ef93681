#include "platform/stack.h"

#include <boost/stacktrace.hpp>

namespace zovi::platform {

std::vector<StackFrame> CaptureStack() {
  boost::stacktrace::stacktrace trace;
  std::vector<StackFrame> frames;
  frames.reserve(trace.size());
  for (const boost::stacktrace::frame& frame : trace) {
    if (frame.empty()) continue;
    frames.push_back({frame.name(), frame.source_file(), frame.source_line()});
  }
  return frames;
}

}  // namespace zovi::platform
