// Opening the error log: appended to, created when missing, never reached through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "logging/fd_sink.h"

namespace zovi::logging {
namespace {

namespace fs = std::filesystem;

class ErrorLogOpen : public ::testing::Test {
 protected:
  ErrorLogOpen() {
    std::string pattern = (fs::temp_directory_path() / "zovi-errlog-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  ~ErrorLogOpen() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir;
};

TEST_F(ErrorLogOpen, AppendsToAnExistingFileAndCreatesAMissingOne) {
  const std::string path = dir / "zovi-proxy.err.log";
  std::ofstream(path) << "earlier\n";
  {
    auto sink = OpenAppendSink(path);
    ASSERT_TRUE(sink) << sink.error().message;
    EXPECT_EQ((*sink)->Write("line\n"), std::nullopt);
  }
  EXPECT_EQ(read(path), "earlier\nline\n");

  const std::string fresh = dir / "fresh.err.log";
  auto created = OpenAppendSink(fresh);
  ASSERT_TRUE(created);
  EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(ErrorLogOpen, ALinkInItsPlaceIsAnOpenFailure) {
  const std::string victim = dir / "victim";
  std::ofstream(victim) << "precious\n";
  fs::create_symlink(victim, dir / "linked.err.log");
  fs::create_symlink(dir / "absent", dir / "dangling.err.log");
  for (const char* name : {"linked.err.log", "dangling.err.log"}) {
    const std::string path = dir / name;
    auto sink = OpenAppendSink(path);
    ASSERT_FALSE(sink) << name;
    EXPECT_EQ(sink.error().message, "open " + path + ": too many levels of symbolic links");
  }
  EXPECT_EQ(read(victim), "precious\n");
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST_F(ErrorLogOpen, APipeWithoutAReaderInItsPlaceFailsAtOnce) {
  const std::string path = dir / "zovi-proxy.err.log";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto sink = OpenAppendSink(path);
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().message, "open " + path + ": no such device or address");
}

}  // namespace
}  // namespace zovi::logging
