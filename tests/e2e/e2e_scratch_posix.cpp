// End-to-end support on Linux that the tests without the sample host share
// too: the pretend host executable and the machine's stores in a scratch
// tree.
#include <fstream>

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

}  // namespace gat::testing
