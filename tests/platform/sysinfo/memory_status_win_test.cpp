// The memory status of this machine (under Wine: Wine's).
#include <gtest/gtest.h>

#include "platform/memory_status.h"

namespace gat::platform {
namespace {

TEST(MemoryStatusWin, PropertiesOfThisMachine) {
  MemoryStatus memory;
  ASSERT_TRUE(GetMemoryStatus(&memory));
  EXPECT_GT(memory.totalPhys, 0u);
  EXPECT_LE(memory.availPhys, memory.totalPhys);
}

}  // namespace
}  // namespace gat::platform
