// End-to-end support on Windows, the host side: the pretend host executable
// (a program whose version resource names the product) and the sample host
// run from a scratch folder with gatracker.dll beside it.
#include <string>

#include "e2e_support.h"
#include "support/test_platform.h"

namespace gat::testing {

namespace fs = std::filesystem;

fs::path PrepareHostExecutable(const fs::path& dir) {
  const fs::path exe = dir / "e2e-host.exe";
  fs::copy_file(FromUnix(GAT_E2E_HOST_STUB), exe, fs::copy_options::overwrite_existing);
  return exe;
}

int RunSampleHost(const fs::path& dir, const Collector&) {
  fs::copy_file(FromUnix(GAT_SAMPLE_HOST_BINARY), dir / "gat-sample-host.exe", fs::copy_options::overwrite_existing);
  fs::copy_file(FromUnix(GAT_LIBRARY_FILE), dir / "gatracker.dll", fs::copy_options::overwrite_existing);
  Process host;
  if (!host.Start(dir / "gat-sample-host.exe", {"--linger-ms", "3000"}, {}, true)) return -1;
  return host.Wait();
}

}  // namespace gat::testing
