#include "application/logger_setup.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "support/environment.h"
#include "support/temp_dir.h"

namespace zovi::application {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs each test in an empty working directory of its own and gives the standard output and
// error of a piece of code.
class LoggerSetup : public ::testing::Test {
 protected:
  LoggerSetup() { fs::current_path(work_.path()); }

  struct Output {
    std::string out;
    std::string err;
  };

  // Runs `body` with standard output going to `stdoutFd` (a capture file when -1) and standard
  // error to a capture file.
  Output capture(const std::function<void()>& body, int stdoutFd = -1) {
    std::fflush(stdout);
    std::fflush(stderr);
    int savedOut = ::dup(STDOUT_FILENO);
    int savedErr = ::dup(STDERR_FILENO);
    fs::path outPath = capture_ / "stdout";
    fs::path errPath = capture_ / "stderr";
    int out = stdoutFd >= 0 ? stdoutFd : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (stdoutFd < 0) ::close(out);
    ::close(err);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);
    return {stdoutFd >= 0 ? "" : readFile(outPath), readFile(errPath)};
  }

  testing::EnvironmentGuard environment_;
  testing::TempDir work_{"zovi-logger-setup"};
  testing::TempDir capture_{"zovi-capture"};
};

TEST_F(LoggerSetup, ReadsTheLevelOrFallsBackToInfoWithALineOnStandardError) {
  struct Case {
    std::string_view text;
    logging::Level level;
    std::string_view err;
  };
  const Case cases[] = {
      {"", logging::Level::Info, ""},
      {"DEBUG", logging::Level::Debug, ""},
      {"dEbUg", logging::Level::Debug, ""},
      {"warn", logging::Level::Warn, ""},
      {"dpanic", logging::Level::DPanic, ""},
      {" info", logging::Level::Info, "Invalid log level: unrecognized level: \" info\"\n"},
      {"verbose", logging::Level::Info, "Invalid log level: unrecognized level: \"verbose\"\n"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<logging::Logger> logger;
    Output output = capture([&] {
      auto made = initializeLogger(false, c.text);
      ASSERT_TRUE(made.ok());
      logger = *made;
    });
    ASSERT_NE(logger, nullptr) << c.text;
    EXPECT_EQ(logger->Threshold(), c.level) << c.text;
    EXPECT_EQ(output.err, c.err) << c.text;
    EXPECT_EQ(output.out, "") << c.text;
  }
}

TEST_F(LoggerSetup, WithLogFilesOffWritesStandardOutputOnlyAndTouchesNoFile) {
  Output output = capture([&] {
    auto logger = initializeLogger(false, "debug");
    ASSERT_TRUE(logger.ok());
    (*logger)->Debug("First");
    (*logger)->Error("Second");
    EXPECT_EQ((*logger)->Sync(), std::nullopt);  // standard output is a regular file here
  });
  EXPECT_THAT(output.out, MatchesRegex(R"(\{"level":"debug",[^
]*"msg":"First"\}
\{"level":"error",[^
]*"msg":"Second","stacktrace":"[^
]*"\}
)"));
  EXPECT_EQ(output.err, "");
  EXPECT_TRUE(work_.names().empty());
}

TEST_F(LoggerSetup, WithLogFilesOnMakesTheErrorFileAtOnceAndTheLogFileWithTheFirstRecord) {
  { std::ofstream(work_ / "zovi-proxy.err.log") << "earlier report\n"; }
  std::shared_ptr<logging::Logger> logger;
  Output before = capture([&] {
    auto made = initializeLogger(true, "error");
    ASSERT_TRUE(made.ok());
    logger = *made;
  });
  EXPECT_EQ(work_.names(), std::set<std::string>{"zovi-proxy.err.log"});
  EXPECT_EQ(readFile(work_ / "zovi-proxy.err.log"), "earlier report\n");

  Output after = capture([&] {
    logger->Info("Dropped");
    EXPECT_EQ(work_.names(), std::set<std::string>{"zovi-proxy.err.log"});
    logger->Error("Kept");
    EXPECT_EQ(logger->Sync(), std::nullopt);
  });
  EXPECT_EQ(work_.names(), (std::set<std::string>{"zovi-proxy.err.log", "zovi-proxy.log"}));
  EXPECT_THAT(after.out, HasSubstr(R"("msg":"Kept")"));
  EXPECT_EQ(readFile(work_ / "zovi-proxy.log"), after.out);
  EXPECT_EQ(readFile(work_ / "zovi-proxy.err.log"), "earlier report\n");
  EXPECT_EQ(before.out + before.err + after.err, "");

  struct stat st {};
  ASSERT_EQ(::stat((work_ / "zovi-proxy.log").c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST_F(LoggerSetup, FailsWhenTheErrorFileCannotBeOpened) {
  fs::create_directory(work_ / "zovi-proxy.err.log");
  std::optional<Error> error;
  Output output = capture([&] {
    auto made = initializeLogger(true, "bogus");
    ASSERT_FALSE(made.ok());
    error = made.error();
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message,
            "error initializing logger: couldn't open sink \"./zovi-proxy.err.log\": "
            "open ./zovi-proxy.err.log: is a directory");
  EXPECT_EQ(output.err, "Invalid log level: unrecognized level: \"bogus\"\n");
  EXPECT_EQ(work_.names(), std::set<std::string>{"zovi-proxy.err.log"});
}

TEST_F(LoggerSetup, KeepsTheLogFileAndReportsWhenStandardOutputIsAClosedPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  Output output = capture(
      [&] {
        auto logger = initializeLogger(true, "info");
        ASSERT_TRUE(logger.ok());
        (*logger)->Info("Still kept", {logging::Int("messageLength", 3)});
      },
      fds[1]);
  ::close(fds[1]);

  struct sigaction action {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_IGN);
  EXPECT_THAT(readFile(work_ / "zovi-proxy.log"),
              MatchesRegex(R"(\{"level":"info",.*"msg":"Still kept","messageLength":3\}
)"));
  const std::string report = " write error: write /dev/stdout: broken pipe\n";
  EXPECT_THAT(output.err, MatchesRegex(".* m=\\+[0-9]+\\.[0-9]{9}" + report));
  EXPECT_EQ(readFile(work_ / "zovi-proxy.err.log"), output.err);
}

}  // namespace
}  // namespace zovi::application
