// Cost of a record: dropped below the threshold, written with three fields, and at error level
// with its stack text. Records go to /dev/null so only the logger's own work is measured.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include "logging/fd_sink.h"
#include "logging/logger.h"
#include "logging/memory_sink.h"

namespace {

using namespace zovi::logging;

std::shared_ptr<Sink> devNull() {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return std::make_shared<FdSink>(fd, "/dev/null", true);
}

void BM_DroppedDebugRecord(benchmark::State& state) {
  Logger logger(Level::Info, devNull(), std::make_shared<MemorySink>());
  for (auto _ : state) {
    logger.Debug("Command from Hamlib client",
                 {String("command", "f\n"), Addr("remoteAddr", "127.0.0.1", 51234)});
  }
}
BENCHMARK(BM_DroppedDebugRecord);

void BM_InfoRecordThreeFields(benchmark::State& state) {
  Logger logger(Level::Info, devNull(), std::make_shared<MemorySink>());
  for (auto _ : state) {
    logger.Info("Response from Hamlib server", {String("response", "14074000\n"), Int("messageLength", 9),
                                                Addr("remoteAddr", "::1", 51234)});
  }
}
BENCHMARK(BM_InfoRecordThreeFields);

// The same record handed to a sink that drops it: the encoding alone, without the system call.
class DiscardSink : public Sink {
 public:
  std::optional<std::string> Write(std::string_view bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return std::nullopt;
  }
  std::optional<std::string> Sync() override { return std::nullopt; }
};

void BM_InfoRecordThreeFieldsEncodeOnly(benchmark::State& state) {
  Logger logger(Level::Info, std::make_shared<DiscardSink>(), std::make_shared<MemorySink>());
  for (auto _ : state) {
    logger.Info("Response from Hamlib server", {String("response", "14074000\n"), Int("messageLength", 9),
                                                Addr("remoteAddr", "::1", 51234)});
  }
}
BENCHMARK(BM_InfoRecordThreeFieldsEncodeOnly);

void BM_ErrorRecordWithStack(benchmark::State& state) {
  Logger logger(Level::Info, devNull(), std::make_shared<MemorySink>());
  for (auto _ : state) {
    logger.Error("Error handling TCP connection",
                 {Err("error", "connection reset by peer"), Addr("remoteAddr", "127.0.0.1", 51234)});
  }
}
BENCHMARK(BM_ErrorRecordWithStack);

}  // namespace
