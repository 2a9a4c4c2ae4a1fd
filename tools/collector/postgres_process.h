#pragma once
// A PostgreSQL server of a test's or benchmark's own: initdb in a temporary
// folder, started on a free loopback port, stopped (fast shutdown, by its
// process id) when the object goes. The server refuses to run as root, so
// as root it runs as the "postgres" account (setpriv, no fork in between).
// Available() is false, with the reason, where the server binaries are
// missing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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

#include "collector_process.h"

namespace gat::testing {

class PostgresProcess {
 public:
  // The folder of initdb and postgres ("" when not installed).
  static std::string BinDir() {
    namespace fs = std::filesystem;
    std::string best;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
      const fs::path bin = entry.path() / "bin";
      if (fs::exists(bin / "initdb") && fs::exists(bin / "postgres") && bin.string() > best) best = bin.string();
    }
    return best;
  }

  static bool Available(std::string& why) {
    if (BinDir().empty()) {
      why =
          "PostgreSQL server binaries (initdb, postgres) not found under /usr/lib/postgresql: "
          "install the Debian package postgresql (scripts/setup.sh)";
      return false;
    }
    if (geteuid() == 0 && !getpwnam("postgres")) {
      why = "running as root without a postgres account, and the PostgreSQL server refuses to run as root";
      return false;
    }
    return true;
  }

  // durable: fsync on (benchmarks); tests run without it.
  explicit PostgresProcess(const std::string& dir, bool durable = false) : m_dir(dir) {
    namespace fs = std::filesystem;
    const std::string bin = BinDir();
    if (bin.empty()) throw std::runtime_error("no PostgreSQL server binaries");
    fs::remove_all(dir);
    fs::create_directories(dir + "/sock");
    if (geteuid() == 0) {
      const passwd* account = getpwnam("postgres");
      if (!account) throw std::runtime_error("running as root, and there is no postgres account to run the server");
      m_runAs = {"/usr/bin/setpriv", "--reuid=" + std::to_string(account->pw_uid),
                 "--regid=" + std::to_string(account->pw_gid), "--clear-groups", "--"};
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (chown(entry.path().c_str(), account->pw_uid, account->pw_gid) != 0) {
        }
      }
      if (chown(dir.c_str(), account->pw_uid, account->pw_gid) != 0) {
      }
    }
    const std::string log = dir + "/initdb.log";
    if (Run({bin + "/initdb", "-D", dir + "/data", "-U", "gat", "-A", "trust", "-E", "UTF8", "--locale=C", "-N"},
            log) != 0) {
      throw std::runtime_error("initdb failed: " + Read(log));
    }
    m_port = FreePort();
    std::vector<std::string> args = {bin + "/postgres",
                                     "-D",
                                     dir + "/data",
                                     "-p",
                                     std::to_string(m_port),
                                     "-k",
                                     dir + "/sock",
                                     "-c",
                                     "listen_addresses=127.0.0.1",
                                     "-c",
                                     "max_connections=100",
                                     "-c",
                                     "shared_buffers=64MB"};
    if (!durable) args.insert(args.end(), {"-c", "fsync=off", "-c", "full_page_writes=off"});
    m_pid = Spawn(args, dir + "/server.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (PQping(ConnInfo().c_str()) != PQPING_OK) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        throw std::runtime_error("the PostgreSQL server ended: " + Read(dir + "/server.log"));
      }
      if (std::chrono::steady_clock::now() > deadline) {
        Stop();
        throw std::runtime_error("the PostgreSQL server did not start: " + Read(dir + "/server.log"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  ~PostgresProcess() { Stop(); }
  PostgresProcess(const PostgresProcess&) = delete;
  PostgresProcess& operator=(const PostgresProcess&) = delete;

  std::string ConnInfo() const {
    return "host=127.0.0.1 port=" + std::to_string(m_port) + " dbname=postgres user=gat connect_timeout=5";
  }

  // Fast shutdown: SIGINT, then SIGKILL after 10 s.
  void Stop() { EndChild(m_pid, {SIGINT, SIGKILL}, 10000); }

 private:
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(fd);
      throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
  }

  static std::string Read(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  pid_t Spawn(const std::vector<std::string>& command, const std::string& log) {
    std::vector<std::string> args = m_runAs;
    args.insert(args.end(), command.begin(), command.end());
    const pid_t pid = SpawnLogged(args, nullptr, log);
    if (pid < 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
  }

  int Run(const std::vector<std::string>& command, const std::string& log) {
    const pid_t pid = Spawn(command, log);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string m_dir;
  std::vector<std::string> m_runAs;
  int m_port = 0;
  pid_t m_pid = -1;
};

}  // namespace gat::testing
