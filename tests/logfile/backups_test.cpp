#include "logfile/backups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "logfile/gzip.h"
#include "logfile/rotating_writer.h"
#include "support/temp_dir.h"

namespace zovi::logfile {
namespace {

using testing::TempDir;

using namespace std::chrono;

// 2024-05-06T10:20:30.456Z
const Clock::time_point kNow = Clock::time_point(seconds(1714990830)) + milliseconds(456);

TEST(BackupTime, WritesUtcToTheMillisecondAndReadsBack) {
  EXPECT_EQ(BackupTime(kNow + microseconds(999)), "2024-05-06T10-20-30.456");
  EXPECT_EQ(BackupTime(Clock::time_point(seconds(0))), "1970-01-01T00-00-00.000");
  EXPECT_EQ(ParseBackupTime("2024-05-06T10-20-30.456"), kNow);
  EXPECT_EQ(ParseBackupTime("2024-02-29T23-59-59.999"),
            Clock::time_point(seconds(1709251199)) + milliseconds(999));
  for (std::string_view bad :
       {"2023-02-29T10-20-30.456", "2024-04-31T10-20-30.456", "2024-13-06T10-20-30.456",
        "2024-00-06T10-20-30.456", "2024-05-00T10-20-30.456", "2024-05-06T24-20-30.456",
        "2024-05-06T10-60-30.456", "2024-05-06T10-20-60.456", "2024-05-06T10-20-30.45",
        "2024-05-06T10-20-30.4567", "2024-05-06T10:20:30.456", "2024-05-06 10-20-30.456",
        "+024-05-06T10-20-30.456", "2024-5-06T10-20-30.456", ""}) {
    EXPECT_EQ(ParseBackupTime(bad), std::nullopt) << bad;
  }
}

// Inflates one gzip member; the second value tells whether it used all of `gz`.
std::pair<std::string, bool> gunzip(const std::string& gz) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  stream.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    char buf[4096];
    stream.next_out = reinterpret_cast<Bytef*>(buf);
    stream.avail_out = sizeof buf;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(buf, sizeof buf - stream.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  bool whole = stream.avail_in == 0;
  inflateEnd(&stream);
  return {out, whole};
}

std::string backupName(Clock::time_point when, std::string_view suffix = ".log.gz") {
  return "zovi-proxy-" + BackupTime(when) + std::string(suffix);
}

class CleanupPass : public ::testing::Test {
 protected:
  // A pass as the shipped writer makes it, on the log file in the test's directory.
  void run() {
    Options options;
    options.path = dir / "zovi-proxy.log";
    RunCleanupPass(CleanupSettingsOf(options), kNow);
  }

  TempDir dir;
};

TEST_F(CleanupPass, RemovesTheOldestBeyondTwentyAndLeavesOtherFilesAlone) {
  std::set<std::string> kept;
  for (int i = 1; i <= 21; ++i) {
    std::string name = backupName(kNow - hours(i));
    dir.write(name, "gz");
    if (i <= 20) kept.insert(name);
  }
  const std::set<std::string> others = {"zovi-proxy.log",
                                        "zovi-proxy.err.log",
                                        "zovi-proxy-2024-02-30T10-20-30.456.log",  // no such day
                                        "zovi-proxy-2024-05-06T10-20-30.log",
                                        "zovi-proxy-notes.log",
                                        "other-2024-05-06T10-20-30.456.log",
                                        "zovi-proxy-2024-05-06T10-20-30.456.log.bak"};
  for (const std::string& name : others) dir.write(name, "x");
  // A directory named like a backup, old enough to be removed if it were one.
  std::string directory = backupName(kNow - hours(24 * 30), ".log");
  std::filesystem::create_directory(dir / directory);

  run();

  std::set<std::string> expected = kept;
  expected.insert(others.begin(), others.end());
  expected.insert(directory);
  EXPECT_EQ(dir.names(), expected);
}

TEST_F(CleanupPass, CountsAPlainBackupAndItsCompressedTwinOnce) {
  std::set<std::string> expected;
  for (int i = 1; i <= 20; ++i) {
    std::string name = backupName(kNow - hours(i));
    dir.write(name, "old gz");
    expected.insert(name);
  }
  // The newest backup also exists uncompressed, left by an interrupted pass.
  std::string plain = backupName(kNow - hours(1), ".log");
  dir.write(plain, "the whole backup");

  run();

  EXPECT_EQ(dir.names(), expected);
  EXPECT_EQ(gunzip(dir.read(plain + ".gz")).first, "the whole backup");
}

TEST_F(CleanupPass, RemovesBackupsOlderThanFourteenDaysAndCompressesTheRest) {
  std::string old = backupName(kNow - hours(14 * 24) - minutes(1), ".log");
  std::string oldGz = backupName(kNow - hours(15 * 24));
  std::string young = backupName(kNow - hours(14 * 24) + minutes(1), ".log");
  for (const std::string& name : {old, oldGz, young}) dir.write(name, "records\n");

  run();

  EXPECT_EQ(dir.names(), std::set<std::string>{young + ".gz"});
}

TEST(CompressFile, WritesOneGzipMemberWithFixedHeaderAndRemovesTheSource) {
  TempDir dir;
  std::string contents;
  for (int i = 0; i < 20000; ++i)
    contents += "{\"level\":\"info\",\"msg\":\"record " + std::to_string(i) + "\"}\n";
  dir.write("b.log", contents);
  ASSERT_EQ(::chmod((dir / "b.log").c_str(), 0600), 0);

  ASSERT_EQ(CompressFile(dir / "b.log", dir / "b.log.gz"), std::nullopt);

  EXPECT_EQ(dir.names(), std::set<std::string>{"b.log.gz"});
  std::string gz = dir.read("b.log.gz");
  // Magic, deflate, no flags, modification time 0, no extra flags (default level), OS 255.
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  auto [inflated, whole] = gunzip(gz);
  EXPECT_EQ(inflated, contents);
  EXPECT_TRUE(whole) << "more than one member or trailing bytes";
  struct stat st {};
  ASSERT_EQ(::stat((dir / "b.log.gz").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CompressFile, RemovesTheTargetOnAFailureAfterCreatingIt) {
  TempDir dir;
  dir.write("b.log.gz", "leftover");
  // A regular file that opens but cannot be read, so the failure comes after the target exists.
  const std::string unreadable = "/proc/self/mem";

  auto err = CompressFile(unreadable, dir / "b.log.gz");

  ASSERT_NE(err, std::nullopt);
  EXPECT_EQ(err->message, "read " + unreadable + ": input/output error");
  EXPECT_TRUE(dir.names().empty());
}

// Compression reads only a regular file, never through a link, and writes only a file it has
// just created: a link planted under the compressed name is replaced, not written through.
TEST_F(CleanupPass, NeverReadsOrWritesThroughALink) {
  const std::string victim = "precious, not a backup\n";
  std::filesystem::create_directory(dir / "elsewhere");
  std::ofstream(dir / "elsewhere/victim", std::ios::binary) << victim;
  const std::string target = dir / "elsewhere/victim";

  std::string planted = backupName(kNow - hours(1), ".log");  // a backup whose twin is a link
  dir.write(planted, "the backup\n");
  std::filesystem::create_symlink(target, dir / (planted + ".gz"));
  std::string linked = backupName(kNow - hours(2), ".log");  // a backup that is a link itself
  std::filesystem::create_symlink(target, dir / linked);
  std::string dangling = backupName(kNow - hours(3), ".log");
  dir.write(dangling, "another backup\n");
  std::filesystem::create_symlink(dir / "elsewhere/created", dir / (dangling + ".gz"));

  run();

  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), victim);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere/created"));
  EXPECT_EQ(dir.names(), (std::set<std::string>{"elsewhere", planted + ".gz", linked, dangling + ".gz"}));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / (planted + ".gz")));
  EXPECT_EQ(gunzip(dir.read(planted + ".gz")).first, "the backup\n");
  EXPECT_EQ(gunzip(dir.read(dangling + ".gz")).first, "another backup\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / linked));

  // Named directly, a link is refused as the source.
  auto err = CompressFile(dir / linked, dir / "x.gz");
  ASSERT_NE(err, std::nullopt);
  EXPECT_EQ(err->message, "open " + (dir / linked) + ": too many levels of symbolic links");
  EXPECT_FALSE(std::filesystem::exists(dir / "x.gz"));
}

}  // namespace
}  // namespace zovi::logfile
