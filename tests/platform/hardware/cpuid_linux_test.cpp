// CPUID on Linux: leaf 0 names the vendor the kernel reports.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/cpuid.h"

namespace gat::platform {
namespace {

TEST(Cpuid, LeafZeroGivesTheVendorTheKernelReports) {
  CpuidRegisters regs;
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, vendor;
  while (std::getline(cpuinfo, line))
    if (line.rfind("vendor_id", 0) == 0) {
      // Skips the colon and the blank after it. Without a vendor_id line vendor stays empty, and
      // the comparison below is left out.
      vendor = line.substr(line.find(':') + 2);
      break;
    }
  if (!Cpuid(0, 0, &regs)) {
    EXPECT_EQ(regs.ebx | regs.ecx | regs.edx, 0u);
    GTEST_SKIP() << "no CPUID on this processor";
  }
  char text[13] = {};
  // Leaf 0 spreads the twelve letters over EBX, EDX and ECX, in that order. The thirteenth byte
  // stays zero and ends the string.
  std::memcpy(text, &regs.ebx, 4);
  std::memcpy(text + 4, &regs.edx, 4);
  std::memcpy(text + 8, &regs.ecx, 4);
  if (!vendor.empty()) {
    EXPECT_EQ(std::string(text), vendor);
  }
  EXPECT_GT(regs.eax, 0u) << "highest leaf";
}

}  // namespace
}  // namespace gat::platform
