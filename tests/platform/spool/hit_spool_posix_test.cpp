// The hit spool on POSIX: a forked child that spools while its parent
// closes the spool loses nothing (the child inherits no connection), links
// at the spool's paths are never followed, and the modes of the folder and
// the files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/hit_spool.h"
#include "support/test_platform.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'800'000'000'000'000;

std::vector<SpoolRecord> Records(int from, int count) {
  std::vector<SpoolRecord> records;
  for (int i = from; i < from + count; ++i) records.push_back({0, "t", kNow + i, "hit" + std::to_string(i), ""});
  return records;
}

mode_t Mode(const fs::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 ? info.st_mode : 0;
}

class PosixSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.Valid());
    path = temp.Path() / "product" / "hits.sqlite";
  }
  std::unique_ptr<HitSpool> Open(SpoolOpenResult expected = SpoolOpenResult::kOpened) {
    SpoolOpenResult result = SpoolOpenResult::kFailed;
    std::unique_ptr<HitSpool> spool = OpenHitSpool(Utf8ToUtf16(path.string()), result);
    EXPECT_EQ(result, expected);
    return spool;
  }

  testing::TempDirectory temp{"gat-spool-posix-"};
  fs::path path;
};

TEST_F(PosixSpoolTest, AForkedChildKeepsWhatItSpoolsWhileTheParentClosesItsSpool) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::error_code ignored;
    fs::remove_all(path.parent_path(), ignored);
    auto parent = Open();
    ASSERT_TRUE(parent->Append(Records(0, 1), 1 << 20));
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The parent's spool is not the child's to use; the child opens its own.
      const bool inheritedRefused = !parent->Append(Records(1000, 1), 1 << 20);
      SpoolOpenResult result;
      auto own = OpenHitSpool(Utf8ToUtf16(path.string()), result);
      bool stored = own != nullptr;
      for (int i = 1; stored && i <= 150; ++i) stored = own->Append(Records(i, 1), 1 << 20);
      char go = 0;
      stored = stored && ::write(toParent[1], "x", 1) == 1 && ::read(toChild[0], &go, 1) == 1;
      for (int i = 151; stored && i <= 300; ++i) stored = own->Append(Records(i, 1), 1 << 20);
      own.reset();
      ::_exit(stored && inheritedRefused ? 0 : 1);
    }
    char ready = 0;
    ASSERT_EQ(::read(toParent[0], &ready, 1), 1);
    parent.reset();  // the parent closes while the child spools
    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto after = Open();
    EXPECT_EQ(after->Pending(0), 301u);
  }
}

TEST_F(PosixSpoolTest, LinksAtTheSpoolsPathsAreNeverFollowed) {
  fs::create_directories(path.parent_path());
  const fs::path victim = temp.Path() / "victim";
  std::ofstream(victim).close();
  fs::permissions(victim,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  fs::create_symlink(victim, path);
  fs::create_symlink(victim, path.string() + "-wal");
  auto spool = Open(SpoolOpenResult::kReplaced);
  ASSERT_NE(spool, nullptr);
  ASSERT_TRUE(spool->Append(Records(0, 3), 1 << 20));
  EXPECT_EQ(Mode(victim) & 0777, 0644u);
  EXPECT_EQ(fs::file_size(victim), 0u);
  EXPECT_TRUE(S_ISREG(Mode(path)));
  EXPECT_TRUE(S_ISREG(Mode(path.string() + "-wal")));
  bool linkSetAside = false;
  for (const auto& item : fs::directory_iterator(path.parent_path())) {
    if (item.path().filename().string().starts_with("hits.sqlite.corrupt-")) linkSetAside = item.is_symlink();
  }
  EXPECT_TRUE(linkSetAside);

  // The folder and the files are this user's alone.
  EXPECT_EQ(Mode(path.parent_path()) & 0777, 0700u);
  EXPECT_EQ(Mode(path) & 0777, 0600u);
  EXPECT_EQ(Mode(path.string() + "-wal") & 0777, 0600u);

  // A link in place of the spool's folder: no spool, the target untouched.
  spool.reset();
  const fs::path elsewhere = temp.Path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path linked = temp.Path() / "linked" / "hits.sqlite";
  fs::create_directories(linked.parent_path().parent_path());
  fs::create_directory_symlink(elsewhere, linked.parent_path());
  SpoolOpenResult result;
  EXPECT_EQ(OpenHitSpool(Utf8ToUtf16(linked.string()), result), nullptr);
  EXPECT_EQ(result, SpoolOpenResult::kFailed);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace gat::platform
