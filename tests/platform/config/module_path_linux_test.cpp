// The executable path on Linux: /proc/self/exe, and the test seam.
#include <filesystem>

#include "config_test_environment.h"
#include "platform/module_path.h"

namespace gat::testing {
namespace {

using namespace gat::platform;

std::u16string ProviderPath() { return u"/opt/fake/host"; }

// Only ExecutablePath follows the provider; SystemExecutablePath keeps giving the real path.
TEST(ModulePath, ReportsProcSelfExeAndHonoursTheSeam) {
  const std::u16string real = SystemExecutablePath();
  EXPECT_EQ(N(real), fs::read_symlink("/proc/self/exe").string());
  // rfind with position 0 makes this a prefix test on the program's name.
  EXPECT_EQ(fs::path(N(real)).filename().string().rfind("test_", 0), 0u);
  const ExecutablePathProvider previous = SetExecutablePathProviderForTesting(&ProviderPath);
  EXPECT_EQ(ExecutablePath(), u"/opt/fake/host");
  EXPECT_EQ(SystemExecutablePath(), real);
  // Putting the former provider back keeps the fake path out of later tests. The real path is
  // expected only if there was no provider before.
  SetExecutablePathProviderForTesting(previous);
  if (previous == nullptr) {
    EXPECT_EQ(ExecutablePath(), real);
  }
}

}  // namespace
}  // namespace gat::testing
