// Initialization files on POSIX: modes, owners and links, FIFOs, killed
// and concurrent writer processes, files of millions of lines.
#include "platform/ini_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <vector>

#include "ini_file_test_fixture.h"
#include "support/sanitizers.h"

namespace gat::testing {
namespace {

// Narrow files are UTF-8 on POSIX: bytes that are not read as U+FFFD.
TEST_F(IniFileTest, ReadsInvalidUtf8AsReplacementCharacters) {
  WriteFile(File(),
            "[UA]\nId=a\xFF"
            "b\n");
  EXPECT_EQ(Read(u"UA", u"Id"), u"a\uFFFDb");
}

TEST_F(IniFileTest, WriteKeepsModeAndReplacesTheTargetOfALink) {
  WriteFile(Root() / "real.ini", "[UA]\nEnabled=0\n");
  ::chmod((Root() / "real.ini").c_str(), 0640);
  fs::create_symlink(Root() / "real.ini", File());
  ASSERT_TRUE(WritePrivateProfileString(u"UA", u"Enabled", u"1", U(File())));
  EXPECT_TRUE(fs::is_symlink(File()));
  EXPECT_EQ(ReadFile(Root() / "real.ini"), "[UA]\nEnabled=1\n");
  struct stat st {};
  ASSERT_EQ(::stat((Root() / "real.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Who writes: the test's own user, or (only when the tests run as root) the
// unprivileged user "nobody" in a child process.
enum class Writer { kSelf, kNobody };

bool WriteEnabled(Writer writer, const fs::path& file) {
  if (writer == Writer::kSelf) return WritePrivateProfileString(u"UA", u"Enabled", u"1", U(file));
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(WritePrivateProfileString(u"UA", u"Enabled", u"1", U(file)) ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(IniFileTest, AFileThatMayNotBeWrittenIsLeftAsItIs) {
  const bool root = ::geteuid() == 0;
  // A folder everyone may write, as a program directory can be.
  const fs::path dir = Root() / "shared";
  fs::create_directories(dir);
  ASSERT_EQ(::chmod(Root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const uid_t self = ::geteuid();
  const gid_t selfGroup = ::getegid();
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* name;
    bool needsRoot;
    uid_t owner;
    gid_t group;
    mode_t mode;
    Writer writer;
    bool written;
  };
  const Case cases[] = {
      {"own read-only file", false, self, selfGroup, 0444, Writer::kSelf, false},
      {"own file", false, self, selfGroup, 0640, Writer::kSelf, true},
      {"root's read-only file, another user", true, 0, 0, 0444, Writer::kNobody, false},
      {"root's file, another user", true, 0, 0, 0644, Writer::kNobody, false},
      {"root's file everyone may write, another user: its owner cannot be kept", true, 0, 0, 0666, Writer::kNobody,
       false},
      {"another user's file, root", true, kNobody, kNobody, 0600, Writer::kSelf, true},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;  // needs a second user
    const fs::path file = dir / "install.cfg";
    fs::remove(file);
    WriteFile(file, "[UA]\nEnabled=0\n");
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0) << c.name;
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0) << c.name;
    EXPECT_EQ(WriteEnabled(c.writer, file), c.written) << c.name;
    EXPECT_EQ(ReadFile(file), c.written ? "[UA]\nEnabled=1\n" : "[UA]\nEnabled=0\n") << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    EXPECT_EQ(st.st_uid, c.owner) << c.name;
    EXPECT_EQ(st.st_gid, c.group) << c.name;
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename(), "install.cfg") << c.name << ": left behind";
  }
  if (!root) GTEST_LOG_(INFO) << "the cases of a second user need the tests to run as root";
}

TEST_F(IniFileTest, TemporaryCopiesOfKilledWritersDoNotStay) {
  // A large file, so that a writer spends its time inside the write.
  std::string big = "[UA]\nEnabled=0\n[filler]\n";
  for (int i = 0; big.size() < (4u << 20); ++i) big += "k" + std::to_string(i) + "=" + std::string(100, 'x') + "\n";
  WriteFile(File(), big);
  auto temporaries = [this] {
    std::vector<std::string> names;
    for (const std::string& name : DirectoryEntries())
      if (name.rfind(".settings.ini.tmp", 0) == 0) names.push_back(name);
    return names;
  };

  // What earlier writers left: one of a process that has ended, one of a
  // process that still runs (it may be writing), and a look-alike of
  // another file.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string deadCopy = ".settings.ini.tmp" + std::to_string(ended) + ".0.1700000000";
  const std::string liveCopy = ".settings.ini.tmp" + std::to_string(::getppid()) + ".0.1700000000";
  const std::string otherCopy = ".other.ini.tmp" + std::to_string(ended) + ".0.1700000000";
  for (const std::string& name : {deadCopy, liveCopy, otherCopy}) WriteFile(Root() / name, big);
  ASSERT_TRUE(WritePrivateProfileString(u"UA", u"Enabled", u"1", U(File())));
  EXPECT_EQ(temporaries(), std::vector<std::string>{liveCopy}) << "only the running writer's copy stays";
  EXPECT_TRUE(fs::exists(Root() / otherCopy));
  fs::remove(Root() / liveCopy);

  // Writers killed at random points of their writes.
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      for (int i = 0;; ++i) WritePrivateProfileString(u"UA", u"Enabled", i % 2 ? u"1" : u"0", U(File()));
    }
    ::usleep(static_cast<useconds_t>(20000 + 7919 * round % 40000));
    ::kill(writer, SIGKILL);
    ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
    const std::u16string value = Read(u"UA", u"Enabled");
    EXPECT_TRUE(value == u"0" || value == u"1") << "round " << round << ": never torn";
  }
  ASSERT_TRUE(WritePrivateProfileString(u"UA", u"Enabled", u"1", U(File())));
  EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "the next write cleans up";
  EXPECT_EQ(Read(u"filler", u"k0"), std::u16string(100, u'x'));
}

TEST_F(IniFileTest, TreatsSpecialAndOversizedFilesAsMissing) {
  const fs::path fifo = Root() / "fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  char16_t buffer[16];
  EXPECT_EQ(GetPrivateProfileString(u"UA", u"Id", u"d", buffer, 16, U(fifo)), 1u) << "a FIFO never blocks";
  EXPECT_FALSE(WritePrivateProfileString(u"UA", u"Id", u"x", U(fifo)));
  EXPECT_EQ(GetPrivateProfileInt(u"UA", u"Id", 9, U(AppDir())), 9u) << "a directory";

  // Sparse file above the size limit: never read, never overwritten.
  {
    std::ofstream big(File(), std::ios::binary);
    big << "[UA]\nId=x\n";
  }
  fs::resize_file(File(), platform::kIniMaxFileBytes + 1);
  EXPECT_EQ(GetPrivateProfileInt(u"UA", u"Id", 9, U(File())), 9u);
  EXPECT_FALSE(WritePrivateProfileString(u"UA", u"Id", u"y", U(File())));
  EXPECT_EQ(fs::file_size(File()), platform::kIniMaxFileBytes + 1);
}

TEST_F(IniFileTest, AFileOfMillionsOfLinesIsReadAndWrittenInBoundedMemory) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space beyond any limit";
  // The largest file that is read, nearly all empty lines: a child process
  // whose address space allows a few times the file's size reads and
  // writes it.
  std::string bytes = "[UA]\n";
  bytes.append(platform::kIniMaxFileBytes - 64, '\n');
  bytes += "Id=last\n";
  WriteFile(File(), bytes);
  bytes.clear();
  bytes.shrink_to_fit();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) + (256ull << 20);
    const rlimit cap{limit, limit};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(2);
    try {
      char16_t buffer[16];
      const bool read =
          GetPrivateProfileString(u"UA", u"Id", u"", buffer, 16, U(File())) == 4 && std::u16string(buffer) == u"last";
      const bool written = WritePrivateProfileString(u"UA", u"Id", u"new", U(File()));
      ::_exit(read && written ? 0 : 1);
    } catch (...) {
      ::_exit(3);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(Read(u"UA", u"Id"), u"new");
}

TEST_F(IniFileTest, ConcurrentWritersInThreadsAndProcessesLoseNoKey) {
  constexpr int kKeys = 15;
  WriteFile(File(), "; shared\n[UA]\nId=x\n");
  auto write = [this](const std::string& who) {
    bool ok = true;
    for (int k = 0; k < kKeys; ++k)
      ok = WritePrivateProfileString(u"UA", platform::Utf8ToUtf16(who + std::to_string(k)), u"v", U(File())) && ok;
    return ok;
  };
  std::vector<pid_t> children;
  for (int p = 0; p < 3; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(write("p" + std::to_string(p) + "_") ? 0 : 1);
    children.push_back(child);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) threads.emplace_back([&, t] { EXPECT_TRUE(write("t" + std::to_string(t) + "_")); });
  for (std::thread& t : threads) t.join();
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (const char* who : {"p0_", "p1_", "p2_", "t0_", "t1_"})
    for (int k = 0; k < kKeys; ++k)
      EXPECT_EQ(Read(u"UA", platform::Utf8ToUtf16(who + std::to_string(k))), u"v") << who << k;
  EXPECT_EQ(Read(u"UA", u"Id"), u"x");
  EXPECT_EQ(ReadFile(File()).rfind("; shared\n[UA]\nId=x\n", 0), 0u);
}

}  // namespace
}  // namespace gat::testing
