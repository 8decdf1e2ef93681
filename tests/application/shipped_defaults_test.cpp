// Every setting the program ships with, held against its documented value in one table, so that
// a change of any of them fails here. (The 8192-byte message limit of the relay and the two log
// file names are held by the relay and logger tests, which run them.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/hamlib_websocket_client.h"
#include "client/hamlib_websocket_client_factory.h"
#include "logfile/rotating_writer.h"
#include "logging/repeat_limiter.h"

namespace zovi {
namespace {

long long ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

TEST(ShippedDefaults, HoldTheirDocumentedValues) {
  const logfile::Options logFile;
  const logfile::CleanupSettings cleanup = logfile::CleanupSettingsOf(logFile);
  const client::RelayTimings timings;
  const websocket::Dialer dialer = client::createHamlibWebSocketDialer(false, timings);
  struct Row {
    const char* name;
    long long shipped;
    long long documented;
  };
  const Row rows[] = {
      {"log file: maximum size in bytes", static_cast<long long>(logFile.maxSize), 10 * 1048576},
      {"log file: backups kept", static_cast<long long>(logFile.maxBackups), 20},
      {"log file: maximum backup age in hours", logFile.maxAge.count(), 14 * 24},
      {"log file: backups compressed", logFile.compress, true},
      {"cleanup: backups kept", static_cast<long long>(cleanup.maxBackups), 20},
      {"cleanup: maximum backup age in hours", cleanup.maxAge.count(), 14 * 24},
      {"relay: command read deadline in ms", ms(timings.commandRead), 10000},
      {"relay: text message write deadline in ms", ms(timings.messageWrite), 10000},
      {"relay: close frame write deadline in ms", ms(timings.closeWrite), 10000},
      {"relay: payload write to the client deadline in ms", ms(timings.clientWrite), 10000},
      {"relay: pong write deadline in ms", ms(timings.pongWrite), 10000},
      {"relay: WebSocket read deadline, renewed by pings, in ms", ms(timings.readDeadline), 60000},
      {"relay: whole WebSocket dial in ms", ms(timings.handshake), 15000},
      {"dialler: handshake limit in ms", ms(dialer.handshakeTimeout), 15000},
      {"dialler: read buffer in bytes", static_cast<long long>(dialer.readBufferSize), 1024},
      {"dialler: write buffer in bytes", static_cast<long long>(dialer.writeBufferSize), 1024},
      {"dialler: compression offered", dialer.enableCompression, true},
      {"dialler: server certificates verified", !dialer.net.insecureTls, true},
      {"reader pump: buffered reader size", static_cast<long long>(client::CommandReader::kBufferSize), 1024},
      {"repeated error records written per window",
       static_cast<long long>(logging::RepeatLimiter::kRecordsPerSecond), 10},
      {"repeated error records: window in ms", ms(logging::RepeatLimiter::kWindow), 1000},
  };
  for (const Row& row : rows) EXPECT_EQ(row.shipped, row.documented) << row.name;

  EXPECT_EQ(logFile.path, "./zovi-proxy.log");
  EXPECT_EQ(cleanup.directory, ".");
  EXPECT_EQ(cleanup.prefix, "zovi-proxy-");
  EXPECT_EQ(cleanup.extension, ".log");
  EXPECT_EQ(dialer.subprotocols, std::vector<std::string>{"zovi-1"});
  EXPECT_TRUE(createHamlibWebSocketDialer(true, timings).net.insecureTls);
}

}  // namespace
}  // namespace zovi
