#include "logfile/rotating_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "support/temp_dir.h"
#include "logging/fd_sink.h"
#include "logging/logger.h"
#include "logging/outputs.h"

namespace zovi::logfile {
namespace {

using testing::TempDir;

using namespace std::chrono;

constexpr std::size_t kMax = 10485760;
// 2024-05-06T10:20:30.456Z
const Clock::time_point kNow = Clock::time_point(seconds(1714990830)) + milliseconds(456);
const std::string kBackup = "zovi-proxy-2024-05-06T10-20-30.456.log";

// Sets the umask for the life of the object.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class RotatingWriterTest : public ::testing::Test {
 protected:
  // A writer with the shipped limits on the directory, with a fixed clock; compression off so
  // that backups keep their names (the cleanup pass's own tests compress).
  std::unique_ptr<RotatingWriter> makeWriter() {
    Options options;
    options.path = dir / "zovi-proxy.log";
    options.compress = false;
    options.now = [] { return kNow; };
    return std::make_unique<RotatingWriter>(std::move(options));
  }

  TempDir dir;
  Umask umask_{022};
};

TEST_F(RotatingWriterTest, OpensNothingUntilTheFirstRecordThenCreatesTheFile) {
  auto writer = makeWriter();
  EXPECT_TRUE(dir.names().empty());

  WriteResult result = writer->WriteRecord("{}\n");

  EXPECT_EQ(result.written, 3u);
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(dir.names(), std::set<std::string>{"zovi-proxy.log"});
  EXPECT_EQ(dir.read("zovi-proxy.log"), "{}\n");
  EXPECT_EQ(modeOf(dir / "zovi-proxy.log"), 0644u);
}

TEST_F(RotatingWriterTest, GrowsToExactlyTheMaximumAndRotatesOnTheNextRecord) {
  auto writer = makeWriter();
  ASSERT_EQ(writer->Write(std::string(kMax - 1, 'a')), std::nullopt);
  ASSERT_EQ(writer->Write("b"), std::nullopt);
  EXPECT_EQ(dir.names(), std::set<std::string>{"zovi-proxy.log"});
  EXPECT_EQ(std::filesystem::file_size(dir / "zovi-proxy.log"), kMax);

  ASSERT_EQ(writer->Write("c"), std::nullopt);

  EXPECT_EQ(dir.names(), (std::set<std::string>{"zovi-proxy.log", kBackup}));
  EXPECT_EQ(std::filesystem::file_size(dir / kBackup), kMax);
  EXPECT_EQ(dir.read("zovi-proxy.log"), "c");
}

TEST_F(RotatingWriterTest, RotatesAnExistingFileThatTheFirstRecordTakesToTheMaximum) {
  struct Case {
    std::size_t existing;
    std::size_t record;
    bool rotated;
  };
  const Case cases[] = {
      {kMax - 11, 10, false},
      {kMax - 10, 10, true},
      {kMax + 5, 1, true},  // grown past the maximum by someone else
  };
  for (const Case& c : cases) {
    dir.write("zovi-proxy.log", std::string(c.existing, 'o'));
    {
      auto writer = makeWriter();
      ASSERT_EQ(writer->Write(std::string(c.record, 'n')), std::nullopt);
    }
    if (c.rotated) {
      EXPECT_EQ(std::filesystem::file_size(dir / kBackup), c.existing);
      EXPECT_EQ(dir.read("zovi-proxy.log"), std::string(c.record, 'n'));
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / kBackup));
      EXPECT_EQ(std::filesystem::file_size(dir / "zovi-proxy.log"), c.existing + c.record);
    }
    std::filesystem::remove(dir / kBackup);
    std::filesystem::remove(dir / "zovi-proxy.log");
  }
}

TEST_F(RotatingWriterTest, RefusesARecordLargerThanTheMaximumAndTakesOneOfExactlyTheMaximum) {
  dir.write("zovi-proxy.log", "old\n");
  auto writer = makeWriter();

  WriteResult refused = writer->WriteRecord(std::string(kMax + 1, 'x'));
  ASSERT_NE(refused.error, std::nullopt);
  EXPECT_EQ(refused.error->message, "write length 10485761 exceeds maximum file size 10485760");
  EXPECT_EQ(refused.written, 0u);
  EXPECT_EQ(dir.read("zovi-proxy.log"), "old\n");

  std::string whole(kMax, 'y');
  ASSERT_EQ(writer->Write(whole), std::nullopt);
  EXPECT_EQ(dir.read(kBackup), "old\n");
  EXPECT_EQ(dir.read("zovi-proxy.log"), whole);
}

TEST_F(RotatingWriterTest, NewFileKeepsThePermissionsOfTheFileItReplaces) {
  dir.write("zovi-proxy.log", std::string(kMax, 'p'));
  ASSERT_EQ(::chmod((dir / "zovi-proxy.log").c_str(), 0600), 0);
  auto writer = makeWriter();

  ASSERT_EQ(writer->Write("abc"), std::nullopt);

  EXPECT_EQ(modeOf(dir / kBackup), 0600u);
  EXPECT_EQ(modeOf(dir / "zovi-proxy.log"), 0600u);
  EXPECT_EQ(dir.read("zovi-proxy.log"), "abc");
}

TEST_F(RotatingWriterTest, FailsWithTheSituationsTextAndTriesAgainOnTheNextRecord) {
  struct Case {
    std::string_view name;
    std::function<std::string(const TempDir&)> prepare;  // gives the log file's path
    std::string expected;
  };
  const std::string d = dir.path();
  const Case cases[] = {
      {"lookup",
       [](const TempDir& t) {
         t.write("file", "");
         return t / "file/zovi-proxy.log";
       },
       "error getting log file info: stat " + d + "/file/zovi-proxy.log: not a directory"},
      {"directory",
       [](const TempDir& t) {
         std::filesystem::create_symlink(t / "missing/target", t / "link");
         return t / "link/zovi-proxy.log";
       },
       "can't make directories for new logfile: mkdir " + d + "/link: file exists"},
      {"rename",
       [](const TempDir& t) {
         t.write("zovi-proxy.log", std::string(kMax, 'o'));
         std::filesystem::create_directories(t / (kBackup + "/inside"));
         return t / "zovi-proxy.log";
       },
       "can't rename log file: rename " + d + "/zovi-proxy.log " + d + "/" + kBackup + ": is a directory"},
      {"create",
       [](const TempDir& t) {
         std::filesystem::create_symlink(t / "missing/zovi-proxy.log", t / "zovi-proxy.log");
         return t / "zovi-proxy.log";
       },
       "can't open new logfile: open " + d + "/zovi-proxy.log: too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::remove_all(entry);
    Options options;
    options.path = c.prepare(dir);
    options.compress = false;
    options.now = [] { return kNow; };
    RotatingWriter writer(options);
    for (int attempt = 0; attempt < 2; ++attempt) {
      WriteResult result = writer.WriteRecord("record\n");
      EXPECT_EQ(result.written, 0u) << c.name;
      ASSERT_NE(result.error, std::nullopt) << c.name;
      EXPECT_EQ(result.error->message, c.expected) << c.name;
    }
  }
}

TEST_F(RotatingWriterTest, GivesTheSystemTextOfAFailedWriteAndKeepsTheFile) {
  dir.write("zovi-proxy.log", "1234");
  // A file-size limit of 4 bytes makes the system refuse every write to the file (with the
  // signal it would send ignored).
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  limited.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::vector<WriteResult> results;
  {
    auto writer = makeWriter();
    for (int attempt = 0; attempt < 2; ++attempt) results.push_back(writer->WriteRecord("record\n"));
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  for (const WriteResult& result : results) {
    ASSERT_NE(result.error, std::nullopt);
    EXPECT_EQ(result.error->message, "write " + (dir / "zovi-proxy.log") + ": file too large");
    EXPECT_EQ(result.written, 0u);
  }
  EXPECT_EQ(dir.names(), std::set<std::string>{"zovi-proxy.log"});
  EXPECT_EQ(dir.read("zovi-proxy.log"), "1234");
}

// A link planted in the log file's place, to a file or to nothing, is an open failure: no record
// reaches the file it points to, nothing is created there, and the link stays as it was.
TEST_F(RotatingWriterTest, NeverWritesThroughALinkInTheLogFilesPlace) {
  struct Case {
    std::string_view name;
    std::size_t victimSize;  // 0: the link points to a file that does not exist
  };
  const Case cases[] = {
      {"link to a small file", 10},
      {"link to a file the first record would rotate", kMax - 2},
      {"dangling link", 0},
  };
  const std::string expected =
      "can't open new logfile: open " + (dir / "zovi-proxy.log") + ": too many levels of symbolic links";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::remove_all(entry);
    const std::string victim(c.victimSize, 'v');
    if (c.victimSize > 0) dir.write("victim", victim);
    std::filesystem::create_symlink(dir / "victim", dir / "zovi-proxy.log");
    {
      auto writer = makeWriter();
      for (int attempt = 0; attempt < 2; ++attempt) {
        WriteResult result = writer->WriteRecord("record\n");
        ASSERT_NE(result.error, std::nullopt);
        EXPECT_EQ(result.error->message, expected);
        EXPECT_EQ(result.written, 0u);
      }
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "zovi-proxy.log"));
    if (c.victimSize > 0) {
      EXPECT_EQ(dir.names(), (std::set<std::string>{"victim", "zovi-proxy.log"}));
      EXPECT_EQ(dir.read("victim"), victim);
    } else {
      EXPECT_EQ(dir.names(), std::set<std::string>{"zovi-proxy.log"});
    }
  }
}

// A pipe in the log file's place cannot be opened for appending without a reader; it is moved
// aside as any file that cannot be opened, instead of holding every logging thread.
TEST_F(RotatingWriterTest, APipeInTheLogFilesPlaceNeverStopsTheLogger) {
  ASSERT_EQ(::mkfifo((dir / "zovi-proxy.log").c_str(), 0600), 0);
  auto writer = makeWriter();

  ASSERT_EQ(writer->Write("record\n"), std::nullopt);

  EXPECT_EQ(dir.read("zovi-proxy.log"), "record\n");
  EXPECT_EQ(modeOf(dir / "zovi-proxy.log"), 0600u);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / kBackup).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(RotatingWriterTest, FirstRecordStartsACleanupPassWithoutARotation) {
  std::string old = "zovi-proxy-2024-04-01T00-00-00.000.log";
  std::string recent = "zovi-proxy-2024-05-06T09-00-00.000.log";
  dir.write(old, "old\n");
  dir.write(recent, "recent\n");
  Options options;
  options.path = dir / "zovi-proxy.log";
  options.now = [] { return kNow; };
  RotatingWriter writer(options);

  ASSERT_EQ(writer.Write("{}\n"), std::nullopt);

  ASSERT_TRUE(writer.WaitForCleanupPasses(1, seconds(20)));
  EXPECT_EQ(dir.names(), (std::set<std::string>{"zovi-proxy.log", recent + ".gz"}));
}

// Reads everything from a descriptor until its write end is closed.
std::string drain(int fd) {
  std::string all;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  return all;
}

// Every line must be one whole record whose message is one letter repeated.
void expectWholeRecords(const std::string& output, std::size_t count, std::size_t messageSize) {
  std::size_t lines = 0;
  for (std::size_t at = 0; at < output.size(); ++lines) {
    std::size_t end = output.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string_view line(output.data() + at, end - at);
    at = end + 1;
    auto msg = line.find("\"msg\":\"");
    ASSERT_NE(msg, std::string_view::npos);
    std::string_view text = line.substr(msg + 7, messageSize);
    ASSERT_EQ(text.find_first_not_of(text.front()), std::string_view::npos) << "records interleaved";
    EXPECT_TRUE(line.starts_with(R"({"level":"info",)"));
    EXPECT_EQ(line.substr(msg + 7 + messageSize), "\"}");
  }
  EXPECT_EQ(lines, count);
}

TEST_F(RotatingWriterTest, TwoThreadsLoggingAtOnceGiveWholeLinesInBothOutputs) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Records larger than the pipe holds, so the system takes each in several parts.
  constexpr std::size_t kMessage = 96 * 1024;
  constexpr int kPerThread = 16;
  std::string piped;
  std::thread reader([&] { piped = drain(fds[0]); });
  {
    auto writer = makeWriter();
    logging::Logger logger(
        logging::Level::Info,
        std::make_shared<logging::TwoWaySink>(std::make_shared<logging::FdSink>(fds[1], "/dev/stdout", true),
                                              std::move(writer)),
        std::make_shared<logging::FdSink>(STDERR_FILENO, "/dev/stderr", false));
    auto log = [&](char letter) {
      std::string message(kMessage, letter);
      for (int i = 0; i < kPerThread; ++i) logger.Info(message);
    };
    std::thread a(log, 'a');
    std::thread b(log, 'b');
    a.join();
    b.join();
  }
  reader.join();
  ::close(fds[0]);

  expectWholeRecords(piped, 2 * kPerThread, kMessage);
  expectWholeRecords(dir.read("zovi-proxy.log"), 2 * kPerThread, kMessage);
}

}  // namespace
}  // namespace zovi::logfile
