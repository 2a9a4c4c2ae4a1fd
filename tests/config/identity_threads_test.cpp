// Identity and registry under concurrent threads and processes.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../platform/config/config_test_environment.h"

namespace gat::testing {
namespace {

class IdentityThreadsTest : public ConfigEnvironment {};

// Each thread writes only its own index of vectors sized beforehand, so the results need no lock.
// Reading them is sound only after the joins.
TEST_F(IdentityThreadsTest, ConcurrentCallersShareOneMachineIdAndOneUserId) {
  constexpr int kThreads = 8;
  std::vector<std::u16string> machine(kThreads), user(kThreads), named(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while earlier threads are still
    // running. The vectors are captured by reference and must outlive the threads.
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
    // Odd threads asked with a name and must get the hash of the shared machine id followed by
    // that name. Even threads passed an empty name and must match the unnamed user id.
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
  // Set before the role check, so the parent and both child processes wait for a locked store with
  // the same limit.
  SetStoreBusyTimeout(10000);
  auto write = [](const std::string& who) {
    for (int v = 0; v < kValues; ++v) {
      // A name such as "thread2-17" belongs to one writer, so nothing else overwrites it. It is
      // also stored as the value, which lets the reader check each entry without a separate table.
      const std::u16string name = platform::Utf8ToUtf16(who + "-" + std::to_string(v));
      if (WriteRegistryText(platform::RegistryRoot::kCurrentUser, u"CLSID\\{Shared}", name, name) < 0) return false;
      // All six writers overwrite this one value, and its result is ignored; only the uniquely
      // named values count as failures.
      WriteRegistryText(platform::RegistryRoot::kCurrentUser, u"CLSID\\{Shared}", u"last", name);
    }
    return true;
  };
  // In a child process the role is the writer's name: the child writes its 25 values and reports
  // success through its exit code. The rest of the test is the parent's work.
  if (const std::optional<std::string> role = ChildRole()) ExitChild(write(*role) ? 0 : 1);
  std::vector<Process> children(2);
  // Children start before the threads because a failed ASSERT returns at once, and destroying a
  // std::thread that is still joinable would end the whole test program.
  for (int p = 0; p < 2; ++p) ASSERT_TRUE(StartChild(children[p], "process" + std::to_string(p), ChildEnvironment()));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kWriters; ++t)
    threads.emplace_back([&, t] {
      if (!write("thread" + std::to_string(t))) ++failures;
    });
  for (std::thread& t : threads) t.join();
  for (Process& child : children) EXPECT_EQ(child.Wait(), 0);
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
      // Two processes and four threads with 25 values each make 150 values that must all be
      // present.
      EXPECT_EQ(ReadRegistryText(key, name), name);
    }
  const std::u16string last = ReadRegistryText(key, u"last");
  // Every writer ends with number 24, so the final write to this value, whoever made it, must end
  // in "-24".
  EXPECT_EQ(last.substr(last.size() - 3), u"-24") << "a whole value, written last by someone";
}

// Several processes started together on a machine that has no ids yet: the
// first to store an id wins, and every other one reads that id back.
TEST_F(IdentityThreadsTest, ProcessesStartedTogetherOnAnEmptyStoreAgreeOnTheIds) {
  constexpr int kProcesses = 12;
  constexpr int kRounds = 4;
  SetStoreBusyTimeout(10000);  // contention, not a stuck lock
  const fs::path gate = Root() / "gate";
  if (ChildRole()) {
    // All start when the gate file appears.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline keeps a child from polling forever if the gate never appears; after 60 seconds
    // it goes on without it.
    while (!fs::exists(gate) && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TrackerConfig config;
    std::printf("id-line: %s %s %s\n", N(GetMachineId()).c_str(), N(config.m_userId).c_str(),
                N(config.m_clientId).c_str());
    ExitChild(0);
  }
  for (int round = 0; round < kRounds; ++round) {
    ClearMachineStore();
    ClearUserStore();
    // Without this, the children of a later round would find the previous round's gate and run as
    // they start, instead of together.
    fs::remove(gate);
    std::vector<Process> children(kProcesses);
    for (Process& child : children) ASSERT_TRUE(StartChild(child, "agree", ChildEnvironment(), true));
    WriteFile(gate, "");
    std::string out;
    for (Process& child : children) {
      EXPECT_EQ(child.Wait(), 0);
      // One line per process, among the test program's own lines.
      const std::string& text = child.Output();
      for (std::size_t at = 0; (at = text.find("id-line: ", at)) != std::string::npos;) {
        const std::size_t end = text.find('\n', at);
        out += text.substr(at + 9, end - at - 9) + "\n";
        at = end;
      }
    }
    std::set<std::string> lines;
    std::size_t count = 0;
    // The set folds equal lines together, so the lines are counted separately: 12 lines with one
    // distinct text means that every process reported and all agreed.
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
  // The last pass has i = 19, which is odd, so the flag must end up off. The reader is stopped
  // only after this loop and so overlaps the switches; the values it sees are not checked.
  for (int i = 0; i < 20; ++i) config.SetEnabled(i % 2 == 0);
  stop = true;
  reader.join();
  EXPECT_FALSE(config.m_enabled);
}

}  // namespace
}  // namespace gat::testing
