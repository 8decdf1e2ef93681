#include "platform/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

namespace zovi::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

class FileTest : public ::testing::Test {
 protected:
  FileTest() {
    std::string pattern = (fs::temp_directory_path() / "zovi-platform-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    oldMask = ::umask(022);
  }
  ~FileTest() override {
    ::umask(oldMask);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string path(std::string_view name) const { return dir + "/" + std::string(name); }
  void write(std::string_view name, std::string_view contents) const {
    std::ofstream(path(name), std::ios::binary) << contents;
  }
  std::string read(std::string_view name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir;
  mode_t oldMask;
};

TEST_F(FileTest, WritesReadsAndDescribesAFileItCreated) {
  auto created = OpenFile(path("f"), OpenFlags::Write | OpenFlags::Create | OpenFlags::Exclusive, 0666);
  ASSERT_TRUE(created) << created.error().message;
  std::size_t written = 0;
  EXPECT_EQ(created->Write("hello\n", written), std::nullopt);
  EXPECT_EQ(written, 6u);
  auto info = created->Info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, FileKind::Regular);
  EXPECT_EQ(info->size, 6u);
  EXPECT_EQ(info->permissions, 0644u);  // 0666 less the umask
  EXPECT_EQ(created->Sync(), std::nullopt);
  EXPECT_EQ(created->Close(), std::nullopt);
  EXPECT_FALSE(created->IsOpen());
  EXPECT_EQ(created->Close(), std::nullopt);  // twice is harmless

  auto appended = OpenFile(path("f"), OpenFlags::Append);
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->Write("again\n", written), std::nullopt);
  File moved = std::move(*appended);
  EXPECT_FALSE(appended->IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  moved = File();  // closes

  auto reading = OpenFile(path("f"), OpenFlags::Read);
  ASSERT_TRUE(reading);
  char buffer[64];
  auto n = reading->Read(buffer, sizeof buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer, *n), "hello\nagain\n");
  EXPECT_EQ(*reading->Read(buffer, sizeof buffer), 0u);
}

TEST_F(FileTest, NeverOpensThroughALinkWhenToldNotTo) {
  write("victim", "precious\n");
  fs::create_symlink(path("victim"), path("link"));
  fs::create_symlink(path("absent"), path("dangling"));
  struct Case {
    std::string_view name;
    OpenFlags flags;
  };
  const Case cases[] = {
      {"link", OpenFlags::Append | OpenFlags::NoFollow},
      {"link", OpenFlags::Write | OpenFlags::Create | OpenFlags::Truncate | OpenFlags::NoFollow},
      {"link", OpenFlags::Read | OpenFlags::NoFollow},
      {"dangling", OpenFlags::Append | OpenFlags::Create | OpenFlags::NoFollow},
      {"dangling", OpenFlags::Write | OpenFlags::Create | OpenFlags::Exclusive},
      {"link", OpenFlags::Write | OpenFlags::Create | OpenFlags::Exclusive},
  };
  for (const Case& c : cases) {
    auto opened = OpenFile(path(c.name), c.flags);
    ASSERT_FALSE(opened) << c.name;
    bool loop = opened.error().code == std::errc::too_many_symbolic_link_levels;
    bool exists = opened.error().code == std::errc::file_exists;
    EXPECT_TRUE(loop || exists) << opened.error().message;
    EXPECT_THAT(opened.error().message, ::testing::StartsWith("open " + path(c.name) + ": "));
  }
  EXPECT_EQ(OpenFile(path("link"), OpenFlags::Append | OpenFlags::NoFollow).error().message,
            "open " + path("link") + ": too many levels of symbolic links");
  EXPECT_EQ(read("victim"), "precious\n");
  EXPECT_FALSE(fs::exists(path("absent")));
}

TEST_F(FileTest, OpensAPipeWithoutAWriterAtOnceWhenToldNotToWait) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  auto opened = OpenFile(path("fifo"), OpenFlags::Read | OpenFlags::NoWait);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->Info()->kind, FileKind::Other);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(FileTest, TellsALinkFromWhatItPointsTo) {
  write("file", "12345");
  fs::create_symlink(path("file"), path("link"));
  fs::create_directory(path("sub"));

  EXPECT_EQ(Stat(path("link"))->kind, FileKind::Regular);
  EXPECT_EQ(Stat(path("link"))->size, 5u);
  EXPECT_EQ(LinkStat(path("link"))->kind, FileKind::Link);
  EXPECT_EQ(LinkStat(path("sub"))->kind, FileKind::Directory);

  auto missing = Stat(path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "stat " + path("missing") + ": no such file or directory");
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(LinkStat(path("missing")).error().message,
            "lstat " + path("missing") + ": no such file or directory");

  auto entries = ListDirectory(dir);
  ASSERT_TRUE(entries);
  std::set<std::pair<std::string, FileKind>> seen;
  for (const auto& entry : *entries) seen.emplace(entry.name, entry.kind);
  EXPECT_THAT(seen, UnorderedElementsAre(std::pair{std::string("file"), FileKind::Regular},
                                         std::pair{std::string("link"), FileKind::Link},
                                         std::pair{std::string("sub"), FileKind::Directory}));
  EXPECT_EQ(ListDirectory(path("missing")).error().message,
            "open " + path("missing") + ": no such file or directory");
}

TEST_F(FileTest, RenamesRemovesAndMakesDirectoriesWithTheSystemsReasons) {
  write("file", "x");
  write("victim", "precious\n");
  fs::create_symlink(path("victim"), path("link"));

  EXPECT_EQ(Rename(path("file"), path("renamed")), std::nullopt);
  EXPECT_EQ(read("renamed"), "x");
  EXPECT_EQ(Rename(path("file"), path("other"))->message,
            "rename " + path("file") + " " + path("other") + ": no such file or directory");

  EXPECT_EQ(Remove(path("link")), std::nullopt);  // the link only
  EXPECT_EQ(read("victim"), "precious\n");
  EXPECT_EQ(Remove(path("link"))->message, "remove " + path("link") + ": no such file or directory");

  EXPECT_EQ(ChangePermissions(path("victim"), 0600), std::nullopt);
  EXPECT_EQ(Stat(path("victim"))->permissions, 0600u);

  EXPECT_EQ(MakeDirectories(path("a/b/c"), 0744), std::nullopt);
  EXPECT_EQ(LinkStat(path("a/b/c"))->kind, FileKind::Directory);
  EXPECT_EQ(LinkStat(path("a/b"))->permissions, 0744u);
  EXPECT_EQ(MakeDirectories(path("a/b"), 0744), std::nullopt);  // already there
  EXPECT_EQ(MakeDirectories(path("renamed/d"), 0744)->message,
            "mkdir " + path("renamed") + ": not a directory");
}

TEST(WorkingDirectory, IsTheProcesssOwn) {
  auto cwd = WorkingDirectory();
  ASSERT_TRUE(cwd);
  EXPECT_EQ(fs::path(*cwd), fs::current_path());
}

}  // namespace
}  // namespace zovi::platform
