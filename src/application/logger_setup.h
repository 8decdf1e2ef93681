// Building the one logger of the process from the configured level and the log-file switch.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "logging/logger.h"

namespace zovi::application {

// Writes "Invalid log level: ..." to standard error for a bad level (and uses info); opens
// the error output; fails with "error initializing logger: ..." when it cannot be opened.
Result<std::shared_ptr<logging::Logger>> initializeLogger(bool writeLogFiles, std::string_view logLevel);

}  // namespace zovi::application
