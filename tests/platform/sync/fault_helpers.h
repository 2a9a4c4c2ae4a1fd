#pragma once
// Hardware faults for the structured-exception tests, kept out of the
// sanitizers' sight so that the processor reports them.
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

}  // namespace gat::platform
