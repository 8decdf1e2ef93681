/*
 * Builds and runs the proxy application. NewApplication constructs it and sets up the logger. Run
 * logs the build and configuration details, then initializeServer cleans the target URL, picks the
 * listening port, gets the connection handler from the client factory and starts the TCP server.
 * Close stops the server, flushes the base logger and posts to the one-slot notification that Join
 * waits on. The started and stopping flags make Close do nothing before Run has succeeded, and act
 * only on the first call after that.
 */
#include "application/application.h"

#include <charconv>

#include "application/logger_setup.h"
#include "base/text.h"
#include "client/hamlib_websocket_client_factory.h"
#include "server/tcp_server.h"

namespace zovi::application {
namespace {

constexpr std::string_view kLauncherPrefix = "zovi-proxy://";
constexpr std::string_view kLauncherPrefixShort = "zovi-proxy:";

std::string_view stripLauncherPrefixes(std::string_view target) {
  if (target.starts_with(kLauncherPrefix)) target.remove_prefix(kLauncherPrefix.size());
  if (target.starts_with(kLauncherPrefixShort)) target.remove_prefix(kLauncherPrefixShort.size());
  return target;
}

// Reads a base-10 integer with an optional sign. Returns the reader's error text on failure.
std::optional<std::string> parseInteger(const std::string& text, std::int64_t& value) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (digits.empty() || end != digits.data() + digits.size() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return "parsing " + Quote(text, Quoting::Double) + ": invalid syntax";
  }
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  // A negative value may reach one past INT64_MAX, so "-9223372036854775808" fits while the same
  // digits without the sign are out of range.
  if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0)) {
    return "parsing " + Quote(text, Quoting::Double) + ": value out of range";
  }
  // Subtracting in unsigned arithmetic and converting gives the negative value directly, INT64_MIN
  // included, without negating a signed number that cannot hold 2^63.
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return std::nullopt;
}

}  // namespace

// configuration refers into the store, so the store must outlive the application.
Application::Application(asio::any_io_executor executor, config::ConfigurationStore& configurationStore)
    : executor(std::move(executor)),
      configurationStore(configurationStore),
      configuration(configurationStore.GetConfiguration()) {}

Application::~Application() = default;

Result<std::unique_ptr<Application>> NewApplication(asio::any_io_executor executor,
                                                    config::ConfigurationStore& configurationStore) {
  std::unique_ptr<Application> application(new Application(std::move(executor), configurationStore));
  // The logger comes first because Run and every later step log through it. NoLogFiles is inverted
  // into "write log files".
  if (auto err = application->initializeLogger(!application->configuration.Global.NoLogFiles)) return *err;
  return application;
}

Status Application::initializeLogger(bool writeLogFiles) {
  auto made = zovi::application::initializeLogger(writeLogFiles, configuration.Global.LogLevel);
  if (!made) return made.error();
  baseLogger = *made;
  // logger starts as the same object as baseLogger; Close flushes through baseLogger.
  logger = baseLogger;
  return std::nullopt;
}

asio::awaitable<Status> Application::Run() {
  const auto& buildInfo = configurationStore.GetApplicationBuildInfo();
  logger->Info("Application starting",
               {logging::String("version", buildInfo.Version),
                logging::String("timestamp", buildInfo.Timestamp), logging::String("hash", buildInfo.Hash)});
  logConfigurationFile();
  if (configuration.Global.InsecureTls) {
    logger->Log(
        logging::Level::Warn, "Server certificate checks are off; any server can pose as the Zovi server",
        {logging::String("option", "--insecure-tls"), logging::String("setting", "global.insecureTls")});
  }
  // The notification must exist before Close or Join use it. Its one slot lets Close post without
  // blocking even when nobody waits yet.
  closedNotification = std::make_unique<Notification<bool>>(executor, 1);
  if (auto err = co_await initializeServer()) co_return err;
  // Set only once the listener runs, so a Close during or after a failed Run does nothing. The
  // release store pairs with the acquire load in Close.
  started.store(true, std::memory_order_release);
  logger->Info("Application started");
  logger->Info("Using Zovi server", {logging::String("targetUrl", actualTargetUrl.Redacted())});
  co_return std::nullopt;
}

// Which file the settings came from, and every key in it that names no setting.
void Application::logConfigurationFile() {
  const std::string& file = configurationStore.ConfigFileUsed();
  // An empty name means no file was read; the searched directories are then logged, separated by
  // commas.
  if (file.empty()) {
    std::string searched;
    for (const std::string& directory : configurationStore.SearchPaths()) {
      if (!searched.empty()) searched += ", ";
      searched += directory;
    }
    logger->Info("No configuration file found", {logging::String("searchPaths", searched)});
    return;
  }
  logger->Info("Read configuration file", {logging::String("configFile", file)});
  for (const config::UnknownKey& unknown : configurationStore.UnknownKeys()) {
    logger->Log(logging::Level::Warn, "Unknown configuration key ignored",
                {logging::String("key", unknown.key), logging::String("closestKey", unknown.closestKey),
                 logging::String("configFile", file)});
  }
}

asio::awaitable<Status> Application::initializeServer() {
  const auto& server = configuration.HamlibProxyServer;
  // Blanks are trimmed before the prefixes are stripped, so a launcher target with surrounding
  // spaces is still recognised.
  std::string_view target = stripLauncherPrefixes(Trim(server.TargetUrl));

  auto parsed = url::Parse(target);
  if (!parsed) {
    // The text may hold a password and bytes a terminal would act on: both are hidden.
    co_return Error("invalid Hamlib proxy server target URL: " + Quote(url::Redact(target), Quoting::Inline) +
                    " - " + parsed.error().message);
  }
  url::Url targetUrl = std::move(*parsed);

  url::Values query = url::ParseQuery(targetUrl.rawQuery);
  std::uint16_t port = server.Port;
  std::string proxyPort;
  // Only the first value of proxyPort counts, and an empty list of values is ignored.
  if (auto it = query.find("proxyPort"); it != query.end() && !it->second.empty())
    proxyPort = it->second.front();
  if (!proxyPort.empty()) {
    std::int64_t value = 0;
    auto readError = parseInteger(proxyPort, value);
    // A value outside 1..65535 keeps the configured port. For example, "proxyPort=0" logs a null
    // error, while "proxyPort=abc" logs the syntax error.
    if (!readError && value >= 1 && value <= 65535) {
      port = static_cast<std::uint16_t>(value);
    } else {
      logger->Error(
          "invalid proxy port specified in URL, using fallback",
          {logging::String("proxyPort", proxyPort), logging::Uint16("fallbackProxyPort", server.Port),
           readError ? logging::Err("error", *readError) : logging::NullErr("error")});
    }
  }
  // The parameter is removed whether or not it was used.
  query.erase("proxyPort");
  targetUrl.rawQuery = url::EncodeQuery(query);
  targetUrl.forceQuery = false;
  actualTargetUrl = std::move(targetUrl);

  // The factory gets the cleaned URL, which has no proxyPort.
  auto factory = co_await client::NewHamlibWebSocketClientFactory(
      actualTargetUrl, configuration.Global.InsecureTls, configuration.Global.TestConnection, *logger);
  if (!factory) co_return factory.error();
  hamlibWebSocketClientFactory = std::move(*factory);

  hamlibProxyServer =
      server::NewTcpServer(executor, server.IpAddress, port, hamlibWebSocketClientFactory, *logger);
  if (auto err = hamlibProxyServer->Run()) co_return err;
  if (hamlibProxyServer->LocalEndpoint().address().is_unspecified()) {
    logger->Log(logging::Level::Warn,
                "Listening on every network address; anyone who can reach this machine can control the rig",
                {logging::String("option", "--ip-address 127.0.0.1"),
                 logging::String("setting", "hamlibProxyServer.ipAddress: 127.0.0.1")});
  }
  co_return std::nullopt;
}

Status Application::Close() {
  // exchange(true) lets only the first caller after a successful Run go on; any later or
  // concurrent call returns success at once.
  if (!started.load(std::memory_order_acquire) || stopping.exchange(true)) return std::nullopt;
  logger->Info("Application shutting down");
  hamlibProxyServer->Close();
  logger->Info("Application shut down");
  (void)baseLogger->Sync();
  // The bool carries no meaning: the arrival alone wakes Join. try_send cannot block on the one
  // free slot.
  closedNotification->try_send(std::error_code{}, true);
  return std::nullopt;
}

// The error code and the value received are both discarded; Join only waits.
asio::awaitable<void> Application::Join() { (void)co_await closedNotification->async_receive(kUseTuple); }

}  // namespace zovi::application
