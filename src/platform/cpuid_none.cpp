// Processors without a CPUID instruction.
#include "platform/cpuid.h"

namespace gat::platform {

bool Cpuid(std::uint32_t, std::uint32_t, CpuidRegisters* registers) noexcept {
  *registers = {};
  return false;
}

}  // namespace gat::platform
