#pragma once
// The collector as a child process of a test or benchmark: started from the build tree on
// a free loopback port, with its stdin held by the test so that it ends when
// the test does, and stopped (by its process id) when the object goes.
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hit_store.h"

extern char** environ;

namespace gat::testing {

// A folder of this process's own in the temporary folder, removed when the
// process ends.
inline const std::filesystem::path& ScratchRoot() {
  static const struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("gat-collector-tests-" + std::to_string(getpid()));
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } folder;
  return folder.path;
}

// Starts args[0] (searched in PATH) with stdin from /dev/null and its output
// in log; env, when given, is its whole environment. -1 when it cannot start.
inline pid_t SpawnLogged(const std::vector<std::string>& args, const std::vector<std::string>* env,
                         const std::string& log) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Sends each signal in turn (0: none) and waits up to waitMs after each for
// the child to end; true once it has (pid then -1, its wait status in
// *status).
inline bool EndChild(pid_t& pid, std::initializer_list<int> signals, int waitMs, int* status = nullptr) {
  for (int signal : signals) {
    if (pid <= 0) return true;
    if (signal) kill(pid, signal);
    for (int i = 0; i < waitMs / 5; ++i) {
      int ended = 0;
      if (waitpid(pid, &ended, WNOHANG) == pid) {
        pid = -1;
        if (status) *status = ended;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return pid <= 0;
}

class CollectorProcess {
 public:
  // stateDir keeps the CA and the server certificate (re-used across starts);
  // each start gets a fresh database named by tag (fresh false: the one
  // there is kept).
  CollectorProcess(const std::string& binary, const std::string& stateDir, const std::string& tag,
                   std::vector<std::string> extraArgs = {}, bool fresh = true) {
    std::filesystem::create_directories(stateDir);
    m_db = stateDir + "/" + tag + ".sqlite";
    m_log = stateDir + "/" + tag + ".log";
    std::vector<std::string> args = {binary, "--state-dir", stateDir, "--db",
                                     m_db,   "--port",      "0",      "--exit-on-stdin-close"};
    if (fresh) args.push_back("--fresh");
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = posix_spawn(&m_pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    m_stdin = input[1];
    if (rc != 0) {
      close(m_stdin);
      throw std::runtime_error("cannot start " + binary);
    }
    // The first line names the port and the CA bundle.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_port == 0) {
      std::ifstream log(m_log);
      std::string line;
      if (std::getline(log, line)) {
        const auto port = line.find(" port=");
        const auto ca = line.find(" ca=");
        const auto db = line.find(" db=");
        if (port != std::string::npos && ca != std::string::npos && db != std::string::npos) {
          m_port = std::stoi(line.substr(port + 6));
          m_ca = line.substr(ca + 4, db - ca - 4);
          break;
        }
      }
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        throw std::runtime_error("the collector ended: " + Log());
      }
      if (std::chrono::steady_clock::now() > deadline) {
        Stop();
        throw std::runtime_error("the collector did not start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  ~CollectorProcess() { Stop(); }
  CollectorProcess(const CollectorProcess&) = delete;
  CollectorProcess& operator=(const CollectorProcess&) = delete;

  int Port() const { return m_port; }
  pid_t Pid() const { return m_pid; }
  const std::string& Database() const { return m_db; }
  const std::string& CaFile() const { return m_ca; }
  std::string Url(const std::string& path = "/collect") const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
  }

  std::string Log() const {
    std::ifstream log(m_log);
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
  }

  // Adds a rule through the control endpoint, e.g. "status=404&count=1".
  void Control(const std::string& query) {
    CURL* easy = curl_easy_init();
    const std::string url = Url("/control?" + query);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, m_ca.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    const CURLcode rc = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    if (rc != CURLE_OK || status != 200) throw std::runtime_error("control request failed: " + query);
  }

  // Posts body to path (with its query) as any client would; the answer's
  // body, and its status in *status.
  std::string Post(const std::string& pathAndQuery, const std::string& body, long* status = nullptr) {
    CURL* easy = curl_easy_init();
    const std::string url = Url(pathAndQuery);
    std::string answer;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, m_ca.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
          static_cast<std::string*>(out)->append(data, size * n);
          return size * n;
        });
    const CURLcode rc = curl_easy_perform(easy);
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(easy);
    if (rc != CURLE_OK) throw std::runtime_error("request failed: " + pathAndQuery);
    if (status) *status = code;
    return answer;
  }

  std::vector<collector::StoredHit> Hits() {
    collector::HitStore store;
    std::string error;
    if (!store.Open(m_db, false, error)) return {};
    return store.All();
  }

  // Waits until at least count hits are stored (or the time is up).
  std::vector<collector::StoredHit> WaitForHits(std::size_t count,
                                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto hits = Hits();
      if (hits.size() >= count || std::chrono::steady_clock::now() > deadline) return hits;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Sends SIGTERM alone and waits (at most 10 s) for the end; the time it
  // took, and in *cleanly whether it exited with status 0 (not killed).
  std::chrono::milliseconds Terminate(bool* cleanly = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    int status = -1;
    EndChild(m_pid, {SIGTERM}, 10000, &status);
    if (cleanly) *cleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const auto took = std::chrono::steady_clock::now() - start;
    Stop();
    return std::chrono::duration_cast<std::chrono::milliseconds>(took);
  }

  // Ends the collector: its stdin closes, then SIGTERM, then SIGKILL.
  void Stop() {
    if (m_stdin >= 0) {
      close(m_stdin);
      m_stdin = -1;
    }
    EndChild(m_pid, {0, SIGTERM, SIGKILL}, 3000);
  }

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_port = 0;
  std::string m_ca, m_db, m_log;
};

}  // namespace gat::testing
