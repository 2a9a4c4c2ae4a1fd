// End-to-end support on Linux, the host side: the machine's stores in a
// scratch tree, the pretend host executable (a file with a version sidecar
// that names the product), and the sample host run from a scratch folder,
// also as users who may not write it.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/test_platform.h"

namespace gat::testing {

namespace fs = std::filesystem;

void PrepareMachine(const fs::path& root) {
  SetEnv("XDG_CONFIG_HOME", (root / "config").string());
  SetEnv("GATRACKER_MACHINE_DIR", (root / "machine").string());
  // The collector is on loopback: never through a proxy from the environment.
  SetEnv("no_proxy", "127.0.0.1,localhost,::1");
  SetEnv("NO_PROXY", "127.0.0.1,localhost,::1");
}

fs::path PrepareHostExecutable(const fs::path& dir) {
  const fs::path exe = dir / "e2e-host";
  std::ofstream(exe) << "";
  std::ofstream(exe.string() + ".version") << "[VarFileInfo]\nTranslation=0409 04b0\n"
                                              "[StringFileInfo\\040904b0]\nProductName=Editor Pro\n"
                                              "ProductVersion=2.1.0.7\n";
  return exe;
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
    fs::permissions(ca,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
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
  fs::permissions(dir / "install.cfg",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  for (fs::path up = dir.parent_path(); up != up.root_path() && !up.empty(); up = up.parent_path()) {
    fs::permissions(up, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  }
}

}  // namespace gat::testing
