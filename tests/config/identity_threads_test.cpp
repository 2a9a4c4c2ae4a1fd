// Identity and registry under concurrent threads and processes.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../platform/config/config_test_environment.h"

namespace gat::testing {
namespace {

class IdentityThreadsTest : public ConfigEnvironment {};

TEST_F(IdentityThreadsTest, ConcurrentCallersShareOneMachineIdAndOneUserId) {
  constexpr int kThreads = 8;
  std::vector<std::u16string> machine(kThreads), user(kThreads), named(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      user[i] = GetUserId(u"");
      named[i] = GetUserId(i % 2 ? u"Editor" : u"");
      machine[i] = GetMachineId();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(machine[i], machine[0]);
    EXPECT_EQ(user[i], user[0]);
    EXPECT_EQ(named[i], i % 2 ? Md5Text(machine[0] + u"Editor") : user[0]);
  }
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegOpenKey(platform::RegistryRoot::kClassesRoot, kMachineIdKey, platform::kKeyRead, &key),
            platform::kErrorSuccess);
  EXPECT_EQ(ReadRegistryText(key, kMachineIdValue), machine[0]) << "one id created and stored";
}

TEST_F(IdentityThreadsTest, ConcurrentWritersInThreadsAndProcessesLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kValues = 25;
  platform::SetRegistryBusyTimeoutForTesting(10000);
  auto write = [](const std::string& who) {
    for (int v = 0; v < kValues; ++v) {
      const std::u16string name = platform::Utf8ToUtf16(who + "-" + std::to_string(v));
      if (WriteRegistryText(platform::RegistryRoot::kCurrentUser, u"CLSID\\{Shared}", name, name) < 0) return false;
      WriteRegistryText(platform::RegistryRoot::kCurrentUser, u"CLSID\\{Shared}", u"last", name);
    }
    return true;
  };
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(write("process" + std::to_string(p)) ? 0 : 1);
    children.push_back(child);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kWriters; ++t)
    threads.emplace_back([&, t] {
      if (!write("thread" + std::to_string(t))) ++failures;
    });
  for (std::thread& t : threads) t.join();
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failures.load(), 0);

  platform::RegistryKey key;
  ASSERT_EQ(platform::RegOpenKey(platform::RegistryRoot::kCurrentUser, u"CLSID\\{Shared}", platform::kKeyRead, &key),
            platform::kErrorSuccess);
  std::vector<std::string> writers;
  for (int p = 0; p < 2; ++p) writers.push_back("process" + std::to_string(p));
  for (int t = 0; t < kWriters; ++t) writers.push_back("thread" + std::to_string(t));
  for (const std::string& who : writers)
    for (int v = 0; v < kValues; ++v) {
      const std::u16string name = platform::Utf8ToUtf16(who + "-" + std::to_string(v));
      EXPECT_EQ(ReadRegistryText(key, name), name);
    }
  const std::u16string last = ReadRegistryText(key, u"last");
  EXPECT_EQ(last.substr(last.size() - 3), u"-24") << "a whole value, written last by someone";
}

// Several processes started together on a machine that has no ids yet: the
// first to store an id wins, and every other one reads that id back.
TEST_F(IdentityThreadsTest, ProcessesStartedTogetherOnAnEmptyStoreAgreeOnTheIds) {
  constexpr int kProcesses = 12;
  constexpr int kRounds = 4;
  platform::SetRegistryBusyTimeoutForTesting(10000);  // contention, not a stuck lock
  for (int round = 0; round < kRounds; ++round) {
    std::filesystem::remove_all(MachineStore().parent_path());
    std::filesystem::remove_all(UserStore().parent_path());
    int gate[2], results[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(results), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(gate[1]);
        char c;
        while (::read(gate[0], &c, 1) < 0) {  // all start when the gate closes
        }
        ResetIdentityCachesForTesting();  // a new process: nothing known yet
        TrackerConfig config;
        // One line per process, short enough to be written in one piece.
        const std::string line =
            N(GetMachineId()) + " " + N(config.m_userId) + " " + N(config.m_clientId) + "\n";
        ::_exit(::write(results[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1);
      }
      children.push_back(child);
    }
    ::close(gate[0]);
    ::close(results[1]);
    ::close(gate[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) != 0;)
      if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(results[0]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> lines;
    std::size_t count = 0;
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1, ++count)
      lines.insert(out.substr(at, end - at));
    EXPECT_EQ(count, static_cast<std::size_t>(kProcesses)) << "round " << round;
    EXPECT_EQ(lines.size(), 1u) << "round " << round << ":\n" << out;
    // What they sent is what the next run reads.
    ResetIdentityCachesForTesting();
    TrackerConfig next;
    EXPECT_EQ(N(GetMachineId()) + " " + N(next.m_userId) + " " + N(next.m_clientId), *lines.begin());
  }
}

TEST_F(IdentityThreadsTest, EnabledFlagMayBeReadWhileAnotherThreadSwitchesIt) {
  TrackerConfig config;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    int seen = 0;
    while (!stop.load()) seen += config.m_enabled ? 1 : 0;
    (void)seen;
  });
  for (int i = 0; i < 20; ++i) config.SetEnabled(i % 2 == 0);
  stop = true;
  reader.join();
  EXPECT_FALSE(config.m_enabled);
}

}  // namespace
}  // namespace gat::testing
