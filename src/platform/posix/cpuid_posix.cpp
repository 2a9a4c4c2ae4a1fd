/*
 * Wraps the CPUID instruction so that a leaf the processor does not offer yields zeroed registers
 * and false.
 */
#include <cpuid.h>

#include "platform/cpuid.h"

namespace gat::platform {

bool Cpuid(std::uint32_t leaf, std::uint32_t subleaf, CpuidRegisters* registers) noexcept {
  *registers = {};
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d) == 0) return false;
  *registers = {a, b, c, d};
  return true;
}

}  // namespace gat::platform
