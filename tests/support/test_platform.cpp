// The portable test helpers: child processes of a test, started through the
// backend's Process and environment calls.
#include "support/test_platform.h"

#include <gtest/gtest.h>

namespace gat::testing {

bool StartChild(Process& process, const std::string& role, const Environment& extraEnvironment, bool captureOutput) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return false;
  Environment env = extraEnvironment;
  env.emplace_back(kChildRoleVariable, role);
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  return process.Start(SelfExecutablePath(), {filter, "--gtest_brief=1"}, env, captureOutput);
}

std::optional<std::string> ChildRole() { return GetEnv(kChildRoleVariable); }

}  // namespace gat::testing
