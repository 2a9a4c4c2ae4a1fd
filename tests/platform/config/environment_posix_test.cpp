// Environment names on POSIX: case-sensitive, as the system's are.
#include "config_test_environment.h"
#include "platform/environment.h"

namespace gat::testing {
namespace {

using namespace gat::platform;

TEST(EnvironmentExpansion, NamesAreCaseSensitive) {
  ScopedEnv a("GAT_TEST_A", "alpha");
  EXPECT_EQ(ExpandEnvironmentString(u"%gat_test_a%"), u"%gat_test_a%");
}

}  // namespace
}  // namespace gat::testing
