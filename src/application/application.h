// The application: builds the logger, normalises the target URL, chooses the local port,
// gets the connection handler from the relay factory and runs the TCP listener; closes once.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <memory>

#include "base/async.h"
#include "base/result.h"
#include "config/config_store.h"
#include "logging/logger.h"
#include "net/connection.h"
#include "url/url.h"

namespace zovi::server {
class TcpServer;
}  // namespace zovi::server

namespace zovi::application {

class Application {
 public:
  Application(asio::any_io_executor executor, config::ConfigurationStore& configurationStore);
  ~Application();

  // Logs the start, sets up the relay and starts the listener; returns once it listens.
  asio::awaitable<Status> Run();
  // Stops the listener and flushes the logger, once, and only after a successful Run.
  Status Close();
  // Waits until Close has acted.
  asio::awaitable<void> Join();
  logging::Logger& Logger() { return *logger; }

 private:
  friend Result<std::unique_ptr<Application>> NewApplication(asio::any_io_executor,
                                                             config::ConfigurationStore&);

  Status initializeLogger(bool writeLogFiles);
  void logConfigurationFile();
  asio::awaitable<Status> initializeServer();

  asio::any_io_executor executor;
  std::shared_ptr<logging::Logger> baseLogger;
  std::shared_ptr<logging::Logger> logger;
  config::ConfigurationStore& configurationStore;
  config::Configuration& configuration;
  net::ConnectionListenerFunc hamlibWebSocketClientFactory;
  std::unique_ptr<server::TcpServer> hamlibProxyServer;
  url::Url actualTargetUrl;
  std::atomic<bool> started{false};
  std::unique_ptr<Notification<bool>> closedNotification;
  std::atomic<bool> stopping{false};
};

// Creates the application and its logger. The error is the logger's, unchanged.
Result<std::unique_ptr<Application>> NewApplication(asio::any_io_executor executor,
                                                    config::ConfigurationStore& configurationStore);

}  // namespace zovi::application
