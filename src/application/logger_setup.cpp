#include "application/logger_setup.h"

#include <iostream>
#include <vector>

#include "base/text.h"
#include "logfile/rotating_writer.h"
#include "logging/fd_sink.h"
#include "logging/outputs.h"
#include "platform/socket.h"
#include "platform/standard_streams.h"

namespace zovi::application {
namespace {

constexpr std::string_view kStderrEntry = "stderr";
constexpr std::string_view kErrorLogFile = "./zovi-proxy.err.log";

void writeToStderr(std::string_view text) { platform::WriteToStderr(text); }

}  // namespace

Result<std::shared_ptr<logging::Logger>> initializeLogger(bool writeLogFiles, std::string_view logLevel) {
  // A record written to a closed pipe or socket must fail as a value, not end the process.
  platform::IgnoreBrokenPipes();

  std::vector<std::string_view> errorLogFiles{kStderrEntry};
  std::shared_ptr<logging::Sink> logWriter = logging::StdoutSink();
  if (writeLogFiles) {
    logWriter = std::make_shared<logging::TwoWaySink>(logWriter, logfile::NewRotatingWriter());
    errorLogFiles.push_back(kErrorLogFile);
  }

  logging::Level threshold = logging::Level::Info;
  if (!logLevel.empty()) {
    std::string error;
    if (auto level = logging::ParseLevel(logLevel, &error)) {
      threshold = *level;
    } else {
      writeToStderr("Invalid log level: " + error + "\n");
    }
  }

  std::vector<std::shared_ptr<logging::Sink>> entries;
  for (std::string_view entry : errorLogFiles) {
    if (entry == kStderrEntry) {
      entries.push_back(logging::StderrSink());
      continue;
    }
    auto opened = logging::OpenAppendSink(std::string(entry));
    if (!opened) {
      // The files opened so far close with `entries`; standard error stays open.
      return Error("error initializing logger: couldn't open sink " + Quote(entry, Quoting::Double) + ": " +
                       opened.error().message,
                   opened.error().code);
    }
    entries.push_back(*opened);
  }
  auto errorLogWriter = std::make_shared<logging::ErrorOutput>(std::move(entries));

  auto logger = std::make_shared<logging::Logger>(threshold, std::move(logWriter), std::move(errorLogWriter));

  // Nothing the libraries write to the shared default log may mix with the records.
  std::clog.rdbuf(nullptr);
  return logger;
}

}  // namespace zovi::application
