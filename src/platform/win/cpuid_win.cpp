// CPUID on x86-64 Windows through the __cpuid/__cpuidex intrinsics of
// <intrin.h>, which MSVC, clang-cl and MinGW all provide. The leaf is checked
// against the highest leaf of its range (basic or extended) first.
#include <intrin.h>

#include "platform/cpuid.h"

namespace gat::platform {

bool Cpuid(std::uint32_t leaf, std::uint32_t subleaf, CpuidRegisters* registers) noexcept {
  *registers = {};
  int regs[4] = {};
  __cpuid(regs, static_cast<int>(leaf & 0x80000000u));
  if (static_cast<std::uint32_t>(regs[0]) < leaf) return false;
  __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
  *registers = {static_cast<std::uint32_t>(regs[0]), static_cast<std::uint32_t>(regs[1]),
                static_cast<std::uint32_t>(regs[2]), static_cast<std::uint32_t>(regs[3])};
  return true;
}

}  // namespace gat::platform
