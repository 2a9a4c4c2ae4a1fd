// Environment names on Windows: case-insensitive, as the system's are.
#include <gtest/gtest.h>

#include <string>

#include "platform/environment.h"
#include "support/test_platform.h"

namespace gat::platform {
namespace {

TEST(EnvironmentWin, NamesIgnoreCase) {
  gat::testing::ScopedEnv a("GAT_TEST_A", "alpha");
  EXPECT_EQ(ExpandEnvironmentString(u"%gat_test_a%"), u"alpha");
  EXPECT_EQ(ExpandEnvironmentString(std::u16string(u"%GAT_TEST_A%\0%GAT_TEST_A%", 25)),
            std::u16string(u"alpha\0alpha", 11))
      << "a NUL stays";
}

}  // namespace
}  // namespace gat::platform
