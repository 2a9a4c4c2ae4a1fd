// End-to-end support on Linux: a collector child process per test, read
// through its SQLite database; the CA reaches libcurl through SSL_CERT_FILE.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "collector_process.h"
#include "e2e_support.h"
#include "support/test_platform.h"

namespace gat::testing {
namespace {

namespace fs = std::filesystem;

class ChildCollector final : public Collector {
 public:
  ChildCollector(const fs::path& scratch, const std::string& tag, bool trusted, std::vector<std::string> args = {})
      : m_process(GAT_COLLECTOR_BINARY, (scratch / "collector").string(), tag, std::move(args)),
        m_bundle("SSL_CERT_FILE", trusted ? m_process.CaFile() : std::string("/etc/ssl/certs/ca-certificates.crt")) {}

  int Port() const override { return m_process.Port(); }
  std::string Host() const override { return "127.0.0.1"; }
  std::string Log() const override { return m_process.Log(); }
  void Control(const std::string& query) override { m_process.Control(query); }
  std::vector<collector::StoredHit> Hits() override { return m_process.Hits(); }

 private:
  CollectorProcess m_process;
  ScopedEnv m_bundle;  // libcurl trusts the collector's CA, or only the system's
};

}  // namespace

fs::path FromUnix(const std::string& path) { return path; }

std::size_t CopiesWhenTheServerHangsUp() { return 2; }
const char* DiagnosticLogFolderVariable() { return "XDG_STATE_HOME"; }
bool CollectorsStopWithTheirObject() { return true; }

std::unique_ptr<Collector> StartCollector(const fs::path& scratch, const std::string& tag, bool trusted) {
  return std::make_unique<ChildCollector>(scratch, tag, trusted);
}

std::unique_ptr<Collector> StartIdleLimitedCollector(const fs::path& scratch, const std::string& tag) {
  std::vector<std::string> args = {"--keep-alive-s", std::to_string(kCollectorIdleLimitSeconds)};
  return std::make_unique<ChildCollector>(scratch, tag, true, std::move(args));
}

namespace {
// The unprivileged users of HostUsers: numeric ids that need no account.
constexpr unsigned kHostUserIds[] = {65534, 65533};
constexpr char kSetpriv[] = "/usr/bin/setpriv";
}  // namespace

int RunSampleHostAs(int user, const fs::path& dir, const Collector&, const std::vector<std::string>& args,
                    std::string* output) {
  fs::copy_file(GAT_SAMPLE_HOST_BINARY, dir / "gat-sample-host", fs::copy_options::overwrite_existing);
  std::vector<std::string> command = {"--library", GAT_LIBRARY_FILE, "--linger-ms", "2000"};
  command.insert(command.end(), args.begin(), args.end());
  fs::path program = dir / "gat-sample-host";
  Environment environment;
  if (user > 0) {
    // setpriv runs the host as the user, with a home of the user's own (and
    // so a store of its own), the machine store where it cannot write, and
    // the collector's CA where it can read it.
    const unsigned id = kHostUserIds[user - 1];
    const fs::path home = dir.parent_path() / ("home-" + std::to_string(id));
    const fs::path machine = dir.parent_path() / "machine";
    const fs::path ca = dir.parent_path() / "ca.pem";
    fs::create_directories(home);
    fs::create_directories(machine);
    if (::chown(home.c_str(), id, id) != 0) return -1;
    fs::permissions(home, fs::perms::owner_all);
    if (const auto bundle = GetEnv("SSL_CERT_FILE")) fs::copy_file(*bundle, ca, fs::copy_options::overwrite_existing);
    fs::permissions(ca, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
    environment = {{"HOME", home.string()},
                   {"XDG_CONFIG_HOME", (home / ".config").string()},
                   {"GATRACKER_MACHINE_DIR", machine.string()},
                   {"SSL_CERT_FILE", ca.string()}};
    const std::string ids = std::to_string(id);
    command.insert(command.begin(), {"--reuid", ids, "--regid", ids, "--clear-groups", "--", program.string()});
    program = kSetpriv;
  }
  Process host;
  if (!host.Start(program, command, environment, true)) return -1;
  const int code = host.Wait();
  if (output) *output = host.Output();
  return code;
}

int RunSampleHost(const fs::path& dir, const Collector& collector) {
  return RunSampleHostAs(0, dir, collector, {}, nullptr);
}

std::vector<int> HostUsers() {
  if (::geteuid() != 0 || !fs::exists(kSetpriv)) return {};
  return {1, 2};
}

void ProtectInstallFolder(const fs::path& dir) {
  // Owned by root (the test), writable by it alone; every folder above it
  // may be passed through.
  constexpr auto kReadable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir, kReadable);
  fs::permissions(dir / "install.cfg", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read);
  for (fs::path up = dir.parent_path(); up != up.root_path() && !up.empty(); up = up.parent_path()) {
    fs::permissions(up, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  }
}

}  // namespace gat::testing
