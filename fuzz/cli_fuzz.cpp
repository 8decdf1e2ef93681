// Reads arbitrary command lines (words separated by NUL bytes) with a tree shaped like the
// program's; every outcome must be help, a run, or a reported error with status 1.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  if (size == 0) args.clear();

  std::string config, address, target, level;
  std::uint16_t port = 0;
  bool insecure = false, test = false, noFiles = false;
  bool ran = false;
  auto run = [&](zovi::cli::Command&, const std::vector<std::string>&) -> zovi::Status {
    ran = true;
    return std::nullopt;
  };
  zovi::cli::Command root("zovi-proxy", "Run Zovi proxy", run);
  auto& options = root.PersistentFlags();
  options.Text(config, "config", 'c', "", "config file");
  options.Text(address, "ip-address", 'a', "", "address");
  options.Uint16(port, "port", 'p', 0, "port");
  options.Text(target, "target-url", 'u', "", "target");
  options.Flag(insecure, "insecure-tls", 'i', false, "insecure");
  options.Flag(test, "test-connection", 't', false, "test");
  options.Text(level, "log-level", 'l', "info", "level");
  options.Flag(noFiles, "no-log-files", 'n', false, "no files");
  root.AddCommand(std::make_unique<zovi::cli::Command>("version", "Print the version number", run));

  std::ostringstream out, err;
  root.SetOutput(out, err);
  int status = root.Execute(args);
  const std::string e = err.str();
  bool reported = e.starts_with("Error: ") || e.starts_with("Unknown help topic ");
  if (status != 0 && status != 1) std::abort();
  if ((status == 1) != reported) std::abort();
  if (status == 1 && ran && !e.starts_with("Unknown help topic ")) std::abort();
  return 0;
}
