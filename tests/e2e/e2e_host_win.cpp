// End-to-end support on Windows, the host side: the machine's stores, the
// pretend host executable (a program whose version resource names the
// product) and the sample host run from a scratch folder with gatracker.dll
// beside it.
#include <string>

#include "e2e_support.h"
#include "support/test_platform.h"

namespace gat::testing {

namespace fs = std::filesystem;

// The identity stores live in the registry of the run's throwaway prefix.
void PrepareMachine(const fs::path&) {}

fs::path PrepareHostExecutable(const fs::path& dir) {
  const fs::path exe = dir / "e2e-host.exe";
  fs::copy_file(FromUnix(GAT_E2E_HOST_STUB), exe, fs::copy_options::overwrite_existing);
  return exe;
}

int RunSampleHostAs(int, const fs::path& dir, const Collector&, const std::vector<std::string>& args,
                    std::string* output) {
  fs::copy_file(FromUnix(GAT_SAMPLE_HOST_BINARY), dir / "gat-sample-host.exe", fs::copy_options::overwrite_existing);
  fs::copy_file(FromUnix(GAT_LIBRARY_FILE), dir / "gatracker.dll", fs::copy_options::overwrite_existing);
  std::vector<std::string> command = {"--linger-ms", "3000"};
  command.insert(command.end(), args.begin(), args.end());
  Process host;
  if (!host.Start(dir / "gat-sample-host.exe", command, {}, true)) return -1;
  const int code = host.Wait();
  if (output) *output = host.Output();
  return code;
}

int RunSampleHost(const fs::path& dir, const Collector& collector) {
  return RunSampleHostAs(0, dir, collector, {}, nullptr);
}

// One user under Wine: the read-only attribute keeps install.cfg from being
// replaced, as a folder a standard user may not write would.
std::vector<int> HostUsers() { return {0}; }

void ProtectInstallFolder(const fs::path& dir) {
  fs::permissions(dir / "install.cfg", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

}  // namespace gat::testing
