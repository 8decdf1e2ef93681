#include "logging/encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace zovi::logging {
namespace {

using namespace std::chrono;

std::string json(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

TEST(AppendJsonString, EscapesByteByByte) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // The bytes of one message: tab, line feed, quote, backslash, 0x01, 0x7F, a lone 0xFF, é.
      {"a\tb\nc\"d\\e\x01"
       "f\x7Fg\xFFh\xC3\xA9",
       "\"a\\tb\\nc\\\"d\\\\e\\u0001f\x7Fg\\ufffdh\xC3\xA9\""},
      {"\r", R"("\r")"},
      {std::string_view("\0", 1), R"("\u0000")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      {"\x1f", R"("\u001f")"},
      {"</script>&", R"("</script>&")"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD", "\"\xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD\""},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"x\xE2\x82", R"("x\ufffd\ufffd")"},                    // cut short at the end
      {"\xC3(", R"("\ufffd(")"},
      {"", R"("")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(json(in), out) << in;
}

// Sets the process's time zone for the life of the object.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2024-05-06T10:20:30.4569Z: the fraction is truncated, not rounded.
const system_clock::time_point kInstant = system_clock::time_point(seconds(1714990830)) +
                                          duration_cast<system_clock::duration>(microseconds(456900));

TEST(AppendTimestamp, WritesLocalTimeWithMillisecondsAndZone) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"EET-2", R"("2024-05-06T12:20:30.456+0200")"},
      {"UTC0", R"("2024-05-06T10:20:30.456Z")"},
      {"<-0330>3:30", R"("2024-05-06T06:50:30.456-0330")"},
      {"Europe/Helsinki", R"("2024-05-06T13:20:30.456+0300")"},
  };
  for (const auto& [tz, expected] : cases) {
    TimeZone zone(tz);
    std::string out;
    AppendTimestamp(out, kInstant);
    EXPECT_EQ(out, expected) << tz;
  }
}

TEST(ReportTime, WritesDateTimeZoneAndElapsed) {
  TimeZone zone("EET-2");
  const auto second = system_clock::time_point(seconds(1714990830));
  struct Case {
    system_clock::duration fraction;
    nanoseconds elapsed;
    std::string_view expected;
  };
  const Case cases[] = {
      {milliseconds(500), nanoseconds(12345678901), "2024-05-06 12:20:30.5 +0200 EET m=+12.345678901"},
      {nanoseconds(0), nanoseconds(5), "2024-05-06 12:20:30 +0200 EET m=+0.000000005"},
      {nanoseconds(123456789), seconds(3600), "2024-05-06 12:20:30.123456789 +0200 EET m=+3600.000000000"},
      {microseconds(10), nanoseconds(0), "2024-05-06 12:20:30.00001 +0200 EET m=+0.000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportTime(second + c.fraction, c.elapsed), c.expected);
}

TEST(AppendCaller, KeepsDirectoryAndFileName) {
  struct Case {
    std::string_view path;
    std::uint_least32_t line;
    std::string_view expected;
  };
  const Case cases[] = {
      {"/home/dev/zovi/src/server/tcp_server.cpp", 60, R"("server/tcp_server.cpp:60")"},
      {"server/tcp_server.cpp", 7, R"("server/tcp_server.cpp:7")"},
      {"tcp_server.cpp", 1, R"("tcp_server.cpp:1")"},
      {"/tcp_server.cpp", 12, R"("/tcp_server.cpp:12")"},
      {"//tcp_server.cpp", 12, R"("/tcp_server.cpp:12")"},
      {"odd\"dir/x.cpp", 3, R"("odd\"dir/x.cpp:3")"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendCaller(out, c.path, c.line);
    EXPECT_EQ(out, c.expected) << c.path;
  }
}

}  // namespace
}  // namespace zovi::logging
