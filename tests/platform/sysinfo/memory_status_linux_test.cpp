// Memory status on Linux: recorded machines, an empty tree and this machine.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/memory_status_linux.h"
#include "temp_tree.h"

namespace gat::platform {
namespace {

std::string Machine(const char* name) { return std::string(GAT_MACHINES_DIR) + "/" + name; }

TEST(MemoryStatusLinux, RecordedAndReal) {
  MemoryStatus m;
  ASSERT_TRUE(GetMemoryStatus(&m, Machine("laptop")));
  EXPECT_EQ(m.totalPhys, 16106128ull * 1024);
  EXPECT_EQ(m.availPhys, 9876544ull * 1024);
  testing::TempTree empty;
  EXPECT_FALSE(GetMemoryStatus(&m, empty.root));
  EXPECT_EQ(m.totalPhys, 0u);
  ASSERT_TRUE(GetMemoryStatus(&m));
  EXPECT_GT(m.totalPhys, 0u);
  EXPECT_LE(m.availPhys, m.totalPhys);
}

}  // namespace
}  // namespace gat::platform
