#include "logfile/backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <vector>

#include "logfile/gzip.h"

namespace zovi::logfile {
namespace {

constexpr std::string_view kCompressedSuffix = ".gz";
// 2024-05-06T10-20-30.456
constexpr std::string_view kTimeShape = "dddd-dd-ddTdd-dd-dd.ddd";

void appendDigits(std::string& out, int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

unsigned daysInMonth(int year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

struct Backup {
  std::string name;
  Clock::time_point time;
};

std::optional<Backup> readBackupName(const CleanupSettings& settings, const std::string& name) {
  std::string_view rest = name;
  if (!rest.starts_with(settings.prefix)) return std::nullopt;
  rest.remove_prefix(settings.prefix.size());
  if (rest.ends_with(kCompressedSuffix)) rest.remove_suffix(kCompressedSuffix.size());
  if (!rest.ends_with(settings.extension)) return std::nullopt;
  rest.remove_suffix(settings.extension.size());
  auto time = ParseBackupTime(rest);
  if (!time) return std::nullopt;
  return Backup{name, *time};
}

std::vector<Backup> listBackups(const CleanupSettings& settings) {
  std::vector<Backup> backups;
  DIR* dir = ::opendir(settings.directory.c_str());
  if (dir == nullptr) return backups;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    auto backup = readBackupName(settings, name);
    if (!backup) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
      continue;
    backups.push_back(std::move(*backup));
  }
  ::closedir(dir);
  return backups;
}

std::string join(const std::string& directory, const std::string& name) {
  return directory.empty() || directory == "." ? name : directory + "/" + name;
}

}  // namespace

std::string BackupTime(Clock::time_point when) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(when.time_since_epoch());
  auto secs = floor<seconds>(ms);
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out;
  appendDigits(out, tm.tm_year + 1900, 4);
  out.push_back('-');
  appendDigits(out, tm.tm_mon + 1, 2);
  out.push_back('-');
  appendDigits(out, tm.tm_mday, 2);
  out.push_back('T');
  appendDigits(out, tm.tm_hour, 2);
  out.push_back('-');
  appendDigits(out, tm.tm_min, 2);
  out.push_back('-');
  appendDigits(out, tm.tm_sec, 2);
  out.push_back('.');
  appendDigits(out, static_cast<int>((ms - secs).count()), 3);
  return out;
}

std::optional<Clock::time_point> ParseBackupTime(std::string_view text) {
  if (text.size() != kTimeShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kTimeShape[i] == 'd' ? !digit : text[i] != kTimeShape[i]) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  int year = number(0, 4);
  int month = number(5, 2);
  int day = number(8, 2);
  int hour = number(11, 2);
  int minute = number(14, 2);
  int second = number(17, 2);
  int millis = number(20, 3);
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  using namespace std::chrono;
  long long days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  auto since = seconds(days * 86400LL + hour * 3600LL + minute * 60LL + second) + milliseconds(millis);
  return Clock::time_point(duration_cast<Clock::duration>(since));
}

void RunCleanupPass(const CleanupSettings& settings, Clock::time_point now) {
  std::vector<Backup> backups = listBackups(settings);
  std::stable_sort(backups.begin(), backups.end(),
                   [](const Backup& a, const Backup& b) { return a.time > b.time; });

  std::vector<std::string> remove;
  std::vector<Backup> keep;
  if (settings.maxBackups > 0 && backups.size() > settings.maxBackups) {
    std::set<std::string> distinct;
    for (Backup& backup : backups) {
      std::string_view plain = backup.name;
      if (plain.ends_with(kCompressedSuffix)) plain.remove_suffix(kCompressedSuffix.size());
      distinct.emplace(plain);
      if (distinct.size() > settings.maxBackups) {
        remove.push_back(std::move(backup.name));
      } else {
        keep.push_back(std::move(backup));
      }
    }
  } else {
    keep = std::move(backups);
  }

  std::vector<std::string> compress;
  auto cutoff = now - settings.maxAge;
  for (Backup& backup : keep) {
    if (settings.maxAge.count() > 0 && backup.time < cutoff) {
      remove.push_back(std::move(backup.name));
    } else if (settings.compress && !backup.name.ends_with(kCompressedSuffix)) {
      compress.push_back(std::move(backup.name));
    }
  }

  for (const std::string& name : remove) ::unlink(join(settings.directory, name).c_str());
  for (const std::string& name : compress) {
    std::string path = join(settings.directory, name);
    (void)CompressFile(path, path + std::string(kCompressedSuffix));
  }
}

}  // namespace zovi::logfile
