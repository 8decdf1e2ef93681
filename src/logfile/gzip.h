// Compressing one whole file into a gzip file.
#pragma once

#include <string>

#include "base/result.h"

namespace zovi::logfile {

// Writes `source` to `target` as one gzip member (no name, no comment, no extra field,
// modification time 0, operating system 255) at the default level, with the source's
// permissions, then removes `source`. On any failure after `target` was created, `target` is
// removed and `source` is left as it was.
Status CompressFile(const std::string& source, const std::string& target);

}  // namespace zovi::logfile
