#pragma once
// The processor's CPUID instruction. On x86-64 it runs the instruction
// through the compiler's intrinsic; on other processors there is none and
// Cpuid returns false. Any thread may call it.
#include <cstdint>

namespace gat::platform {

struct CpuidRegisters {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
};

// Executes CPUID with EAX = leaf and ECX = subleaf. False (registers left
// zero) when the processor has no CPUID or the leaf is beyond its range.
bool Cpuid(std::uint32_t leaf, std::uint32_t subleaf, CpuidRegisters* registers) noexcept;

}  // namespace gat::platform
