// The host of an end-to-end test process in its scratch tree (e2e_support.h),
// for every platform.
#include <filesystem>

#include "e2e_support.h"
#include "platform/module_path.h"
#include "text/utf16.h"

namespace gat::testing {

namespace {
HostScratch g_host;
std::u16string PretendExecutable() { return platform::Utf8ToUtf16(g_host.hostExe.string()); }
}  // namespace

HostScratch UseHostScratch(const std::filesystem::path& root) {
  g_host.root = root;
  g_host.hostDir = root / "host";
  std::filesystem::create_directories(g_host.hostDir);
  g_host.hostExe = PrepareHostExecutable(g_host.hostDir);
  PrepareMachine(root);
  platform::SetExecutablePathProviderForTesting(&PretendExecutable);
  return g_host;
}

void ReleaseHostScratch() { platform::SetExecutablePathProviderForTesting(nullptr); }

}  // namespace gat::testing
