// Feeds arbitrary bytes through the configuration reader and decoder, and checks the shape of
// every error text on the way.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/settings.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = zovi::config::ParseSettings(text);
  if (!settings) {
    check(settings.error().message.starts_with("yaml: "));
    return 0;
  }
  zovi::config::Configuration configuration;
  zovi::Status err = zovi::config::DecodeSettings(*settings, configuration);
  if (err) {
    // "N error(s) decoding:\n\n* a\n* b", one line per error, in byte order.
    std::string_view message = err->message;
    std::size_t header = message.find(" error(s) decoding:\n\n* ");
    check(header != std::string_view::npos && header > 0);
    std::size_t count = 0;
    std::string_view previous;
    std::string_view lines = message.substr(header + 21);
    while (!lines.empty()) {
      std::size_t end = lines.find('\n');
      std::string_view line = lines.substr(0, end);
      check(line.starts_with("* ") && line > previous);
      previous = line;
      ++count;
      lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    }
    check(std::to_string(count) == message.substr(0, header));
  }
  return 0;
}
