// The test helpers on POSIX: setenv, mkdtemp, /proc/self/exe, posix_spawn
// and waitpid.
#include "support/test_platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace gat::testing {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool SetEnv(const std::string& name, const std::optional<std::string>& value) {
  return (value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str())) == 0;
}

std::filesystem::path MakeTempDirectory(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::filesystem::path SelfExecutablePath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

void ExitCurrentThread() { ::pthread_exit(nullptr); }

bool ExitCurrentThreadUnwinds() { return true; }

bool ThreadIsBlocked(std::uint32_t threadId) {
  std::ifstream in("/proc/self/task/" + std::to_string(threadId) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

std::string SystemThreadName(std::uint32_t threadId) {
  std::ifstream in("/proc/self/task/" + std::to_string(threadId) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::uint64_t CurrentProcessId() { return static_cast<std::uint64_t>(::getpid()); }

Process::~Process() {
  if (Started() && !m_waited) Wait();
}

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (Started() && !m_waited) Wait();
    m_native = std::exchange(other.m_native, 0);
    m_outRead = std::exchange(other.m_outRead, 0);
    m_output = std::move(other.m_output);
    m_exitCode = other.m_exitCode;
    m_waited = std::exchange(other.m_waited, false);
  }
  return *this;
}

bool Process::Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const Environment& extraEnvironment, bool captureOutput) {
  if (Started()) return false;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extraEnvironment)
      replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : extraEnvironment) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string path = program.string();
  std::vector<std::string> argStore{path};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (captureOutput) {
    if (::pipe2(out, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return false;
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (captureOutput) ::close(out[1]);
  if (rc != 0) {
    if (captureOutput) ::close(out[0]);
    return false;
  }
  m_native = pid;
  m_outRead = captureOutput ? out[0] + 1 : 0;  // stored +1 so that 0 means none
  m_output.clear();
  m_exitCode = -1;
  m_waited = false;
  return true;
}

int Process::Wait() {
  if (!Started()) return -1;
  if (m_waited) return m_exitCode;
  if (m_outRead != 0) {
    const int fd = static_cast<int>(m_outRead - 1);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (n > 0) m_output.append(buffer, static_cast<std::size_t>(n));
      else if (errno != EINTR) break;
    }
    ::close(fd);
    m_outRead = 0;
  }
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(static_cast<pid_t>(m_native), &status, 0);
  } while (done < 0 && errno == EINTR);
  m_waited = true;
  m_exitCode = (done > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return m_exitCode;
}

void Process::Kill() {
  if (Started() && !m_waited) ::kill(static_cast<pid_t>(m_native), SIGKILL);
}

void ExitChild(int code) {
  std::fflush(stdout);
  ::_exit(code);
}

}  // namespace gat::testing
