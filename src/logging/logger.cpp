#include "logging/logger.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace zovi::logging {
namespace {

void appendEscaped(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u00%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void appendTime(std::string& out) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  n += std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
  long off = tm.tm_gmtoff;
  if (off == 0) {
    std::snprintf(buf + n, sizeof buf - n, "Z");
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf + n, sizeof buf - n, "%c%02ld%02ld", sign, off / 3600, (off % 3600) / 60);
  }
  appendEscaped(out, buf);
}

}  // namespace

Logger::Logger(Level threshold, std::shared_ptr<Sink> output, std::shared_ptr<Sink> errorOutput)
    : level_(static_cast<int>(threshold)), output_(std::move(output)), errorOutput_(std::move(errorOutput)) {}

std::optional<std::string> Logger::Sync() { return output_ ? output_->Sync() : std::nullopt; }

void Logger::write(Level level, std::string_view msg, Fields fields, const std::source_location& where) {
  std::string out;
  out.reserve(256);
  out += "{\"level\":";
  appendEscaped(out, LevelName(level));
  out += ",\"ts\":";
  appendTime(out);
  out += ",\"caller\":";
  std::string_view file = where.file_name();
  auto last = file.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    auto prev = file.rfind('/', last - 1);
    if (prev != std::string_view::npos) file = file.substr(prev + 1);
  }
  appendEscaped(out, std::string(file) + ":" + std::to_string(where.line()));
  out += ",\"msg\":";
  appendEscaped(out, msg);
  for (const Field& f : fields) {
    out.push_back(',');
    appendEscaped(out, f.key);
    out.push_back(':');
    switch (f.kind) {
      case Field::Kind::String:
      case Field::Kind::Error: appendEscaped(out, f.text); break;
      case Field::Kind::Int:
      case Field::Kind::Uint16: out += std::to_string(f.number); break;
      case Field::Kind::Addr: {
        std::string a = f.text.find(':') != std::string_view::npos ? "[" + std::string(f.text) + "]"
                                                                   : std::string(f.text);
        appendEscaped(out, a + ":" + std::to_string(f.number));
        break;
      }
      case Field::Kind::NullError: out += "null"; break;
    }
  }
  out += "}\n";
  if (output_) {
    if (auto err = output_->Write(out); err && errorOutput_) {
      errorOutput_->Write("write error: " + *err + "\n");
    }
  }
}

}  // namespace zovi::logging
