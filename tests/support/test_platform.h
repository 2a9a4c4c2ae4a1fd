#pragma once
// What tests need from the operating system, behind one interface, so that
// the contract suites of the platform services and every test above the
// platform layer compile for every backend. Each backend's test build has
// one implementation, chosen by tests/support/support.cmake:
// posix/test_platform_posix.cpp, win/test_platform_win.cpp.
//
// Texts are UTF-8, paths included. Nothing here is meant for threads that
// run while another thread changes the environment.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gat::testing {

// ---------------------------------------------------------------------------
// Environment

// The variable's value; nullopt when it is not set.
std::optional<std::string> GetEnv(const std::string& name);
// Sets the variable (nullopt removes it) for this process and the processes
// it starts later. False when the system refuses.
bool SetEnv(const std::string& name, const std::optional<std::string>& value);

// Sets (or, with no value, removes) one variable for the life of the object
// and puts the old state back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name), m_old(GetEnv(name)) {
    SetEnv(m_name, value);
  }
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv() { SetEnv(m_name, m_old); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// ---------------------------------------------------------------------------
// Files

// A new, empty directory in the system's temporary folder whose name starts
// with `prefix`, accessible to this user only; an empty path on failure.
std::filesystem::path MakeTempDirectory(std::string_view prefix);

// A temporary directory tree, removed with everything in it when the object
// goes (read-only entries included).
class TempDirectory {
 public:
  explicit TempDirectory(std::string_view prefix = "gat-test-") : m_path(MakeTempDirectory(prefix)) {}
  ~TempDirectory() {
    if (m_path.empty()) return;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
    std::filesystem::remove_all(m_path, ec);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& Path() const { return m_path; }
  bool Valid() const { return !m_path.empty(); }

 private:
  std::filesystem::path m_path;
};

// The running test program's own file.
std::filesystem::path SelfExecutablePath();

// The calling process's id.
std::uint64_t CurrentProcessId();

// ---------------------------------------------------------------------------
// Threads

// Ends the calling thread from inside its routine the way the system ends a
// thread (POSIX: pthread_exit, which unwinds the stack).
[[noreturn]] void ExitCurrentThread();
// Whether ExitCurrentThread unwinds the thread's frames, running their
// destructors (POSIX: pthread_exit does; Win32: ExitThread does not).
bool ExitCurrentThreadUnwinds();
// The name the system shows for the thread with this id (CurrentThreadId()
// of platform/clock.h); empty when it has none or cannot be read.
std::string SystemThreadName(std::uint32_t threadId);
// True once the thread with this id is (very likely) asleep in a blocking
// wait. POSIX reads the kernel's thread state; Win32 shows no other thread's
// wait state (Wine reports none), so there a thread counts as blocked 100 ms
// after the first question about it.
bool ThreadIsBlocked(std::uint32_t threadId);

// ---------------------------------------------------------------------------
// Processes

using Environment = std::vector<std::pair<std::string, std::string>>;

// A program started as a separate process. The process inherits this
// process's environment with `extraEnvironment` added (replacing variables
// of the same name); its standard output is kept when captured, its other
// streams are this process's.
class Process {
 public:
  Process() = default;
  ~Process();  // waits for a process still running
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts program with args (what follows the program's name on its command
  // line). False when it cannot be started.
  bool Start(const std::filesystem::path& program, const std::vector<std::string>& args,
             const Environment& extraEnvironment = {}, bool captureOutput = false);

  // Waits for the end: the exit code, or -1 when the process did not end by
  // exiting (killed, crashed) or was never started. The captured output is
  // read to its end first and is then in Output().
  int Wait();
  const std::string& Output() const { return m_output; }

  // Ends the process at once, as a crash would (no clean-up of its own runs).
  void Kill();

  bool Started() const { return m_native != 0; }

 private:
  std::intptr_t m_native = 0;   // the process (pid or handle)
  std::intptr_t m_outRead = 0;  // read end of the captured output, 0 when none
  std::string m_output;
  int m_exitCode = -1;
  bool m_waited = false;
};

// Child processes of a test: this test program started again for the
// current test only (--gtest_filter), with GAT_TEST_CHILD_ROLE=<role> in its
// environment. The test asks ChildRole() which part it plays; a child does
// its part and leaves with ExitChild(code). A child runs the test from its
// start (the fixture's SetUp included), so the test asks before it does
// anything that only the parent may do; what the child must share with the
// parent (a directory, say) goes in extraEnvironment.
inline constexpr char kChildRoleVariable[] = "GAT_TEST_CHILD_ROLE";
bool StartChild(Process& process, const std::string& role, const Environment& extraEnvironment = {},
                bool captureOutput = false);
// The role this process was started with; nullopt in the test's own process.
std::optional<std::string> ChildRole();
// Ends a child at once with `code`, flushing its standard output first.
[[noreturn]] void ExitChild(int code);

}  // namespace gat::testing
