#pragma once
// Hardware faults for the structured-exception tests, kept out of the
// sanitizers' sight so that the processor reports them, and the check that
// CallGuarded catches one.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/structured_exception.h"

namespace gat::platform {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#if defined(__x86_64__) || defined(__i386__)
constexpr bool kDivisionTraps = true;  // other processors return a value instead
#else
constexpr bool kDivisionTraps = false;
#endif

// The faults, kept out of the sanitizers' sight so that the processor
// reports them.
inline __attribute__((noinline, no_sanitize("address", "thread", "undefined"))) void WriteThroughNull() {
  volatile int* volatile pointer = nullptr;
  *pointer = 1;
}

inline volatile int g_sink = 0;

inline __attribute__((noinline, no_sanitize("address", "thread", "undefined"))) void DivideByZero() {
  volatile int zero = 0;
  g_sink = 10 / zero;
}

inline __attribute__((noinline)) void IllegalInstruction() { __builtin_trap(); }

inline volatile int g_depthLimit = -1;  // never reached

inline __attribute__((noinline, no_sanitize("address", "thread", "undefined"))) int Recurse(int depth) {
  if (depth == g_depthLimit) return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}

// Runs fault under CallGuarded: it must be caught as a noncontinuable
// exception with code.
inline void ExpectFaultCaught(void (*fault)(), std::uint32_t code) {
  std::uint32_t result = 0;
  CaughtException caught;
  EXPECT_FALSE(CallGuarded(
      [&]() -> std::uint32_t {
        fault();
        return 1;
      },
      result, caught));
  EXPECT_EQ(caught.code, code);
  EXPECT_EQ(caught.flags, kExceptionNoncontinuable);
}

}  // namespace gat::platform
