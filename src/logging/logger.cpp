#include "logging/logger.h"

#include <charconv>

#include "base/text.h"
#include "logging/encoder.h"

namespace zovi::logging {
namespace {

// Frames of the logger itself, left out of the stack text.
constexpr std::string_view kOwnFrames = "zovi::logging::Logger::";

// Buffers larger than this are not kept for the next record.
constexpr std::size_t kMaxPooledCapacity = 64 * 1024;

// One reusable buffer per thread. A record made while the thread's buffer is in use (a sink that
// logs) gets a buffer of its own.
class PooledBuffer {
 public:
  PooledBuffer() : buffer(slot().inUse ? own : slot().buffer) {
    if (&buffer == &slot().buffer) slot().inUse = true;
    buffer.clear();
  }
  ~PooledBuffer() {
    if (&buffer != &slot().buffer) return;
    if (buffer.capacity() > kMaxPooledCapacity) std::string().swap(buffer);
    slot().inUse = false;
  }
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;

  std::string& operator*() { return buffer; }

 private:
  struct Slot {
    std::string buffer;
    bool inUse = false;
  };
  static Slot& slot() {
    thread_local Slot s;
    return s;
  }

  std::string own;
  std::string& buffer;
};

void appendInt(std::string& out, std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void appendField(std::string& out, const Field& field) {
  out.push_back(',');
  AppendQuoted(out, field.key, Quoting::Json);
  out.push_back(':');
  switch (field.kind) {
    case Field::Kind::String:
    case Field::Kind::Error:
      AppendQuoted(out, field.text, Quoting::Json);
      break;
    case Field::Kind::Int:
    case Field::Kind::Uint16:
      appendInt(out, field.number);
      break;
    case Field::Kind::Addr: {
      std::string port;
      appendInt(port, field.number);
      AppendQuoted(out, JoinHostPort(field.text, port), Quoting::Json);
      break;
    }
    case Field::Kind::NullError:
      out += "null";
      break;
  }
}

}  // namespace

Logger::Logger(Level threshold, std::shared_ptr<Sink> output, std::shared_ptr<Sink> errorOutput)
    : threshold(static_cast<int>(threshold)),
      output(std::move(output)),
      errorOutput(std::move(errorOutput)) {}

std::optional<std::string> Logger::Sync() { return output ? output->Sync() : std::nullopt; }

void Logger::write(Level level, std::string_view msg, Fields fields, const SourceLocation& where) {
  auto now = std::chrono::system_clock::now();
  PooledBuffer pooled;
  std::string& out = *pooled;
  out += "{\"level\":\"";
  out += LevelName(level);
  out += "\",\"ts\":";
  AppendTimestamp(out, now);
  out += ",\"caller\":";
  AppendCaller(out, where.file_name(), where.line_number());
  out += ",\"msg\":";
  AppendQuoted(out, msg, Quoting::Json);
  for (const Field& field : fields) appendField(out, field);
  if (level >= Level::Error) {
    out += ",\"stacktrace\":";
    AppendQuoted(out, StackText(kOwnFrames), Quoting::Json);
  }
  out += "}\n";

  if (!output) return;
  auto err = output->Write(out);
  if (!err || !errorOutput) return;
  std::string report = ReportTime(std::chrono::system_clock::now(), SinceProcessStart());
  report += " write error: ";
  AppendQuoted(report, *err, Quoting::Terminal);
  report.push_back('\n');
  (void)errorOutput->Write(report);
  (void)errorOutput->Sync();
}

}  // namespace zovi::logging
