// CPUID on Windows: the vendor of leaf 0, and no leaf beyond the highest.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/cpuid.h"

namespace gat::platform {
namespace {

TEST(CpuidWin, TheVendorAndTheHighestLeaf) {
  CpuidRegisters regs;
  ASSERT_TRUE(Cpuid(0, 0, &regs));
  EXPECT_GT(regs.eax, 0u);
  char vendor[13] = {};
  std::memcpy(vendor, &regs.ebx, 4);
  std::memcpy(vendor + 4, &regs.edx, 4);
  std::memcpy(vendor + 8, &regs.ecx, 4);
  EXPECT_EQ(std::strlen(vendor), 12u) << vendor;
  EXPECT_FALSE(Cpuid(0x7FFFFFFF, 0, &regs)) << "beyond the highest basic leaf";
}

}  // namespace
}  // namespace gat::platform
